// The receive thread's stack: the thread runs only the library's code on a
// small reservation (CRecvWorker::kStackReserve), and every receive thread
// of this program is measured (support/stack_probe.h). Each client test runs
// in a process of its own, and as the process ends its tests, a check fails
// it if any receive thread in it, whatever the test drove it through (the
// largest batches, the buffer's growth to its largest, the hostile servers'
// seeds, allocations failing), used more than a quarter of that reservation.
// So a change that makes the receive path deeper fails the test that
// exercises the deeper path. The probe's own measure is checked here too.
#include "client/recv_worker.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>

#include "client/client.h"
#include "client/send_worker.h"
#include "support/loopback.h"
#include "support/stack_probe.h"

namespace {

// Far above what the thread needs (see kStackReserve): a quarter of the
// reservation, so that the system's own frames, which differ from one
// Windows to the next, and a host DLL's thread notifications keep three
// quarters.
const size_t kDeepestAllowed = CRecvWorker::kStackReserve / 4;

// Reached before main: the probe watches from the first receive thread on.
const bool g_watching = (WatchThreadStacks(CRecvWorker::RecvThreadProc, CRecvWorker::kStackReserve), true);

class CRecvStackCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    const StackDepths depths = WatchedStackDepths(CRecvWorker::RecvThreadProc);
    if (depths.threads == 0) return;
    std::printf("[ receive threads: %ld measured, deepest stack use %zu bytes of %zu reserved ]\n", depths.threads,
                depths.deepest, static_cast<size_t>(CRecvWorker::kStackReserve));
    EXPECT_LE(depths.deepest, kDeepestAllowed)
        << "a receive thread used " << depths.deepest << " bytes of its stack, more than a quarter of the "
        << CRecvWorker::kStackReserve << " reserved: the receive path got deeper; measure it and raise "
        << "CRecvWorker::kStackReserve with it";
  }
};
::testing::Environment* const g_recvStackCheck = ::testing::AddGlobalTestEnvironment(new CRecvStackCheck);

// ---- the reservations --------------------------------------------------

// Each thread reserves a stack of its own size, whatever the executable asks
// for: the receive thread a small one (which Wine raises to 1 MB, its
// least), the send thread, which runs the host's hook, 1 MB.
TEST(RecvStack, EachThreadReservesItsOwnStackWhateverTheExecutableAsks) {
  WatchThreadStacks(CSendWorker::SendThreadProc, 0);
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  IKorvane* client = CreateKorvane();
  ASSERT_TRUE(client->Start("127.0.0.1", listener.port()));
  CNetSocket server;
  EXPECT_TRUE(listener.Accept(&server));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(10000));
  client->Release();
  // Measured as each thread exits, moments after Stop has returned.
  auto measured = [] {
    return WatchedStackDepths(CSendWorker::SendThreadProc).threads == 1 &&
           WatchedStackDepths(CRecvWorker::RecvThreadProc).threads == 1;
  };
  ASSERT_TRUE(WaitUntil(measured, 10000));

  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(::GetModuleHandleA(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
  const StackDepths send = WatchedStackDepths(CSendWorker::SendThreadProc);
  const StackDepths recv = WatchedStackDepths(CRecvWorker::RecvThreadProc);
  EXPECT_NE(nt->OptionalHeader.SizeOfStackReserve, CSendWorker::kStackReserve) << "the check shows nothing";
  EXPECT_EQ(CSendWorker::kStackReserve, send.reserved);
  EXPECT_GE(recv.reserved, CRecvWorker::kStackReserve);
  EXPECT_LE(recv.reserved, 1024u * 1024);
}

// Uses `bytes` of stack below its frame, written deepest word last.
void UseStackHere(size_t bytes) {
  // _alloca touches each page on the way down (the stack probe of the
  // compiler), as the guard page needs.
  volatile char* block = static_cast<volatile char*>(_alloca(bytes + 1));
  for (size_t i = bytes + 1; i-- > 0;) block[i] = static_cast<char>(i);
}

// A hook that uses three quarters of the send thread's stack at each call.
class DeepHook : public ISendHook {
 public:
  DeepHook(IKorvane* client, HANDLE done) : m_client(client), m_done(done) {}
  bool OnPacketSent(IPacket* packet) override {
    UseStackHere(CSendWorker::kStackReserve * 3 / 4);
    m_client->ReleasePacket(&packet);
    if (++m_calls == 3) ::SetEvent(m_done);
    return true;
  }

 private:
  IKorvane* m_client;
  HANDLE m_done;
  int m_calls = 0;
};

// The header promises a hook most of the send thread's 1 MB: a hook that
// uses three quarters of it at every call runs, and the probe sees it there.
TEST(RecvStack, SendHookMayUseMostOfTheSendThreadsStack) {
  WatchThreadStacks(CSendWorker::SendThreadProc, CSendWorker::kStackReserve);
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  IKorvane* client = CreateKorvane();
  HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  client->m_pSendHook = new DeepHook(client, done);
  ASSERT_TRUE(client->Start("127.0.0.1", listener.port()));
  CNetSocket server;
  EXPECT_TRUE(listener.Accept(&server));
  for (unsigned short i = 0; i < 3; ++i) {
    IPacket* p = client->CreatePacket();
    ASSERT_TRUE(p->Fill(i, 4, "deep"));
    ASSERT_TRUE(client->Send(p));
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(done, 10000));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(10000));
  client->Release();
  ::CloseHandle(done);
  ASSERT_TRUE(WaitUntil([] { return WatchedStackDepths(CSendWorker::SendThreadProc).threads == 1; }, 10000));
  EXPECT_GE(WatchedStackDepths(CSendWorker::SendThreadProc).deepest, CSendWorker::kStackReserve * 3 / 4);
}

// ---- the probe -----------------------------------------------------------

// A thread that uses `arg` bytes of stack below its own frame, written
// deepest word last, then returns.
DWORD WINAPI UseStack(void* arg) {
  const size_t bytes = reinterpret_cast<size_t>(arg);
  // _alloca touches each page on the way down (the stack probe of the
  // compiler), as the guard page needs.
  volatile char* block = static_cast<volatile char*>(_alloca(bytes + 1));
  for (size_t i = bytes + 1; i-- > 0;) block[i] = static_cast<char>(i);
  return block[0];
}

size_t DepthOfOneThread(size_t bytes) {
  const long before = WatchedStackDepths(UseStack).threads;
  HANDLE thread = ::CreateThread(nullptr, 0, UseStack, reinterpret_cast<void*>(bytes), 0, nullptr);
  EXPECT_NE(nullptr, thread);
  if (!thread) return 0;
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(thread, 10000));
  ::CloseHandle(thread);
  const StackDepths depths = WatchedStackDepths(UseStack);
  EXPECT_EQ(before + 1, depths.threads) << "the thread was not measured as it ended";
  return depths.deepest;
}

// The probe finds a thread's deepest use: a thread that takes N bytes is
// measured at least N deep, and no deeper than N past what a thread that
// takes nothing measures (its start-up frames, or the probe's own paint),
// give or take its routine's frame. The cases grow, since the probe keeps
// the deepest of them all.
TEST(StackProbe, MeasuresHowDeepAWatchedThreadWent) {
  WatchThreadStacks(UseStack, 256 * 1024);
  const size_t base = DepthOfOneThread(0);
  EXPECT_GT(base, 0u);
  EXPECT_LT(base, 16u * 1024) << "a thread that does nothing measured deep";
  for (size_t bytes : {8u * 1024, 40u * 1024, 160u * 1024}) {
    SCOPED_TRACE(bytes);
    const size_t depth = DepthOfOneThread(bytes);
    EXPECT_GE(depth, bytes);
    EXPECT_LE(depth, base + bytes + 512);
  }
  // Beyond the watched span it reads as the span.
  EXPECT_EQ(256u * 1024, DepthOfOneThread(300 * 1024));
}

}  // namespace
