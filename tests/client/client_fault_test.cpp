// The client against servers that misbehave and hosts that use it roughly:
// a server that never reads (Send pushes back, Stop ends the blocked write),
// one that resets under a full queue, one that never sends, a flood the host
// never collects (reading pauses at the bound), memory that runs out, Stop
// and Release from other threads, Stop with frames still queued, Release
// straight after Start. Each test names what breaks. Calls that could hang
// run under a watchdog (support/watchdog.h): these tests check that they
// return, not how fast; how long they took is recorded as a test property.
#include "client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/client_test_access.h"
#include "client/packet.h"
#include "client/packet_blocks.h"
#include "client/thread_holds.h"
#include "measure/process_usage.h"
#include "support/alloc_count.h"
#include "support/client_run.h"
#include "support/loopback.h"
#include "support/scoped_override.h"
#include "support/watchdog.h"

namespace {

const DWORD kWait = 10000;      // anything that should happen at once
const DWORD kWatchdog = 20000;  // a call that must return
const DWORD kStopTimeout = 200;

bool ThreadEnded(HANDLE thread) { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }
// Stop and Release return once the client's threads have left its code and
// its memory; each thread itself is gone moments later, through the system's
// exit.
bool ThreadGone(HANDLE thread) { return ::WaitForSingleObject(thread, kWait) == WAIT_OBJECT_0; }

HANDLE DuplicateForWaiting(HANDLE thread) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
  return copy;
}

class ClientFault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_listener.ok()); }
  // Release alone ends and joins threads still running (a Stop first would
  // wait out its time-out on a send thread that is blocked).
  void TearDown() override {
    if (!m_client) return;
    CKorvane* client = m_client;
    EXPECT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); })) << "Release hung";
  }

  // Creates and starts m_client and accepts its connection as m_server.
  void Connect() {
    m_client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(m_client->Start("127.0.0.1", m_listener.port()));
    ASSERT_TRUE(m_listener.Accept(&m_server));
  }

  // With a server that never reads: sends 4088-byte frames until Send
  // pushes back while the send thread is in a write that waits for the
  // server. A write can wait a moment while the system still moves bytes
  // into the server's buffers; one that stays in the same wait for 20 ms
  // with the queue full waits for good. Returns the packets accepted; each
  // refused one is given back.
  int FillUntilTheWriteBlocks() {
    CSocketWaitSeen waiting(ClientTestAccess::SendThread(*m_client));
    const std::string body(PACKET_MAX_BODY, 'f');
    int accepted = 0;
    const ULONGLONG deadline = ::GetTickCount64() + kWait;
    for (;;) {
      IPacket* p = FilledPacket(m_client, static_cast<unsigned short>(accepted), 0, body);
      if (m_client->Send(p)) {
        ++accepted;
        continue;
      }
      EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), ::GetLastError());
      m_client->ReleasePacket(&p);
      // Full while the thread still writes into the socket's buffers: more
      // will fit.
      if (waiting.InWait()) {
        const LONG entries = waiting.Entries();
        ::Sleep(20);
        if (waiting.InWait() && waiting.Entries() == entries) break;
      }
      if (::GetTickCount64() > deadline) {
        ADD_FAILURE() << "the send thread never waited on its write";
        break;
      }
      ::Sleep(1);
    }
    return accepted;
  }

  LoopbackListener m_listener;
  CNetSocket m_server;
  CKorvane* m_client = nullptr;
};

// ---- a server that never reads ----------------------------------------------

// What the host sees: a hook that gives every packet back and counts it,
// setting `left` each time one has left the client.
class CountingHook : public ISendHook {
 public:
  explicit CountingHook(IKorvane* client) : m_client(client) {}
  ~CountingHook() override { ::CloseHandle(m_left); }
  bool OnPacketSent(IPacket* packet) override {
    m_client->ReleasePacket(&packet);
    ::InterlockedIncrement(&m_count);
    ::SetEvent(m_left);
    return true;
  }
  LONG Count() const { return m_count; }
  HANDLE Left() const { return m_left; }

 private:
  IKorvane* m_client;
  volatile LONG m_count = 0;
  HANDLE m_left = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
};

// Send pushes back once the queue holds its bound: false at once, with
// WSAEWOULDBLOCK, the packet still the caller's. The send thread is held
// before it takes anything, so the count is exact: the queue takes every
// packet that fits within KORVANE_SEND_QUEUE_LIMIT and not one more. Once
// the thread writes and the server reads, the hook tells of each packet that
// left, and the refused packet is then taken: every frame accepted arrives,
// in order, the retried one last.
TEST_F(ClientFault, SendPushesBackAtItsBoundAndTakesAgainOncePacketsLeave) {
  const size_t cost = PACKET_MAX_FRAME + KORVANE_PACKET_COST;
  const std::string body(PACKET_MAX_BODY, 'f');
  m_client = static_cast<CKorvane*>(CreateKorvane());
  auto* hook = new CountingHook(m_client);
  m_client->m_pSendHook = hook;
  ASSERT_TRUE(m_client->Start("127.0.0.1", m_listener.port()));
  ASSERT_TRUE(m_listener.Accept(&m_server));
  int accepted = 0;
  IPacket* retried = nullptr;
  {
    CSendHeld held(*m_client);
    for (; accepted < 1 << 20; ++accepted) {  // far past any bound: 4 GB
      IPacket* p = FilledPacket(m_client, static_cast<unsigned short>(accepted), 0, body);
      ::SetLastError(0);
      if (!m_client->Send(p)) {
        retried = p;
        break;
      }
    }
    ASSERT_NE(nullptr, retried);
    EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), ::GetLastError());
    EXPECT_EQ(static_cast<size_t>(KORVANE_SEND_QUEUE_LIMIT) / cost, static_cast<size_t>(accepted));
    EXPECT_EQ(static_cast<size_t>(accepted) * cost, ClientTestAccess::QueuedBytes(*m_client));
    EXPECT_FALSE(m_client->Send(retried));  // refused again, and again the caller's
    EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), ::GetLastError());
    ASSERT_TRUE(held.WaitReached(kWait));
  }
  ::testing::Test::RecordProperty("frames_accepted", accepted);

  // The host's way back in: each OnPacketSent tells of room, and the retry
  // that follows one is taken once a packet's worth has left.
  std::string expected;
  for (int i = 0; i <= accepted; ++i) expected += Frame(static_cast<unsigned short>(i), 0, body);
  CReadInBackground reader(m_server, expected.size(), kWatchdog);
  bool taken = false;
  while (!taken && ::WaitForSingleObject(hook->Left(), kWait) == WAIT_OBJECT_0) {
    taken = m_client->Send(retried);
    if (!taken && ::GetLastError() != WSAEWOULDBLOCK) {
      ADD_FAILURE() << "the retry was refused for another reason: " << ::GetLastError();
      break;
    }
  }
  EXPECT_TRUE(taken) << "no packet left, or the retry was never taken";
  if (!taken) m_client->ReleasePacket(&retried);
  std::string got;
  EXPECT_TRUE(reader.Wait(kWatchdog, &got));
  EXPECT_TRUE(got == expected) << "the frames did not arrive whole and in order (" << got.size() << " of "
                               << expected.size() << " bytes)";
}

// Stop(INFINITE) with the send thread in a write that waits for a server
// that never reads: the write is cancelled and Stop returns, both threads
// ended. The frames that went out whole were hooked, the one the cancel cut
// was not; the server reads those bytes and then the end of the stream, as
// the sending direction was shut down. The socket stays open for reading,
// Send is refused as shut down, and Release frees every packet never sent.
TEST_F(ClientFault, ServerThatNeverReads_StopEndsTheBlockedWriteAndTheServerSeesTheEnd) {
  const long before = LiveAllocations();
  m_client = static_cast<CKorvane*>(CreateKorvane());
  auto* hook = new CountingHook(m_client);
  m_client->m_pSendHook = hook;
  ASSERT_TRUE(m_client->Start("127.0.0.1", m_listener.port()));
  ASSERT_TRUE(m_listener.Accept(&m_server));
  FillUntilTheWriteBlocks();

  DWORD stopped = 0;
  const ULONGLONG started = ::GetTickCount64();
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(INFINITE); })) << "Stop hung on the blocked write";
  const int stopMs = static_cast<int>(::GetTickCount64() - started);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_TRUE(ThreadGone(ClientTestAccess::SendThread(*m_client)));
  EXPECT_TRUE(ThreadGone(ClientTestAccess::RecvThread(*m_client)));
  EXPECT_EQ(0, m_client->IsConnected());
  IPacket* late = FilledPacket(m_client, 1, 1, "late");
  EXPECT_FALSE(m_client->Send(late));
  EXPECT_EQ(static_cast<DWORD>(WSAESHUTDOWN), ::GetLastError());
  m_client->ReleasePacket(&late);

  {
    // The socket is open for reading: the server's frame still reaches it.
    const std::string frame = Frame(2, 2, "still open");
    ASSERT_TRUE(SendBytes(m_server, frame));
    const SOCKET s = ClientTestAccess::SocketHandle(*m_client);
    EXPECT_TRUE(WaitUntil([&] { return PendingBytes(s) == frame.size(); }, kWait));

    const std::string written = ReadToEnd(m_server, kWatchdog);
    EXPECT_TRUE(PeerEnded(m_server)) << "the server did not see the stream end";
    const size_t whole = written.size() / PACKET_MAX_FRAME;
    EXPECT_EQ(static_cast<LONG>(whole), hook->Count()) << "the hook saw other packets than the ones written whole";
    for (size_t i = 0; i < whole; ++i)
      ASSERT_EQ(Frame(static_cast<unsigned short>(i), 0, std::string(PACKET_MAX_BODY, 'f')),
                written.substr(i * PACKET_MAX_FRAME, PACKET_MAX_FRAME))
          << "frame " << i;
  }
  CKorvane* client = m_client;
  m_client = nullptr;
  ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); }));
  EXPECT_EQ(before, LiveAllocations());  // the thousands of frames never written are freed
  ::testing::Test::RecordProperty("stop_ms", stopMs);
}

// A server that never reads and then resets: the write that waited fails,
// the send thread ends, and from then on Send is refused as shut down
// instead of queueing what nothing will ever write.
TEST_F(ClientFault, ServerThatResetsUnderAFullQueue_SendsAfterTheEndAreRefused) {
  Connect();
  FillUntilTheWriteBlocks();
  ResetConnection(m_server);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), kWait));
  for (int i = 0; i < 100; ++i) {
    IPacket* p = FilledPacket(m_client, 1, 1, std::string(PACKET_MAX_BODY, 'r'));
    ::SetLastError(0);
    ASSERT_FALSE(m_client->Send(p)) << "send " << i;
    ASSERT_EQ(static_cast<DWORD>(WSAESHUTDOWN), ::GetLastError());
    m_client->ReleasePacket(&p);
    ASSERT_EQ(nullptr, p);
  }
}

// ---- a server that never sends ----------------------------------------------

TEST_F(ClientFault, ServerThatNeverSends_HostWaitsInVainWhileTheConnectionStaysUsable) {
  Connect();
  // Nothing comes, so a bounded wait on the event must run out.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(m_client->GetRecvEvent(), 300));
  EXPECT_EQ(nullptr, m_client->GetPacket());
  EXPECT_EQ(1, m_client->IsConnected());
  EXPECT_FALSE(ThreadEnded(ClientTestAccess::RecvThread(*m_client)));
  // Meanwhile the other direction works.
  ASSERT_TRUE(m_client->Send(FilledPacket(m_client, 3, 3, "ping")));
  EXPECT_EQ(Frame(3, 3, "ping"), ReadBytes(m_server, 12, kWait));
  // The receive thread, idle in its waits, ends on Stop; the connection stays open.
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(kWait); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_TRUE(ThreadGone(ClientTestAccess::SendThread(*m_client)));
  EXPECT_FALSE(PeerEnded(m_server));
}

// ---- a host that never collects ---------------------------------------------

// A server that writes frames as fast as its socket takes them, from a
// non-blocking socket: each time a write would block it waits until the
// socket takes bytes again, with `waitingForRoom` raised meanwhile (a state,
// not an event: a stall that began before the test looked is still seen). Frame i: tag i, param i, a body
// of `body` bytes of 'a' + i % 26.
struct Flooder {
  SOCKET socket;
  unsigned int body;
  unsigned int frames;
  std::atomic<bool> waitingForRoom{false};

  static std::string FrameNumber(unsigned int i, unsigned int body) {
    return Frame(static_cast<unsigned short>(i), i, std::string(body, static_cast<char>('a' + i % 26)));
  }
  static DWORD WINAPI Run(void* self) {
    Flooder& f = *static_cast<Flooder*>(self);
    u_long nonBlocking = 1;
    if (::ioctlsocket(f.socket, FIONBIO, &nonBlocking) != 0) return 1;
    std::string chunk;
    size_t at = 0;
    unsigned int next = 0;
    while (next < f.frames || at < chunk.size()) {
      if (at == chunk.size()) {
        chunk.clear();
        at = 0;
        for (int k = 0; k < 64 && next < f.frames; ++k) chunk += FrameNumber(next++, f.body);
      }
      const int sent = ::send(f.socket, chunk.data() + at, static_cast<int>(chunk.size() - at), 0);
      if (sent > 0) {
        at += static_cast<size_t>(sent);
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return 1;
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(f.socket, &writable);
      f.waitingForRoom = true;
      const int ready = ::select(0, nullptr, &writable, nullptr, nullptr);
      f.waitingForRoom = false;
      if (ready != 1) return 1;
    }
    return 0;
  }
};

// A server floods a host that takes nothing: the receive thread stops
// reading once the waiting frames count more than KORVANE_RECV_QUEUE_LIMIT,
// the TCP window closes and the server's writes stall, with the bytes
// waiting in the socket rather than in the client. What the client holds
// stays within the bound (plus the one read that crossed it), where taking
// nothing of four times the bound would hold all of it. Once the host takes
// packets, reading resumes and every frame arrives, once, in order.
TEST_F(ClientFault, HostThatTakesNothing_ReadingPausesAtTheBoundAndEveryFrameArrivesOnceTaken) {
  Connect();  // a first connection, so that one-time allocations are behind us
  m_client->Release();
  m_client = nullptr;
  m_server.Close();
  for (const unsigned int body : {64u, static_cast<unsigned int>(PACKET_MAX_BODY)}) {
    SCOPED_TRACE(std::to_string(body) + "-byte bodies");
    const size_t cost = PACKET_HEADER_SIZE + body + KORVANE_PACKET_COST;
    const unsigned int frames = static_cast<unsigned int>(4 * size_t{KORVANE_RECV_QUEUE_LIMIT} / cost);
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    Flooder flooder = {NetTestAccess::Handle(server), body, frames};
    // Made before the reading, which then leaves out the threads' stacks
    // (under Wine a thread's whole reservation counts as committed); it
    // starts from its first instruction, holding nothing.
    HANDLE flooding = ::CreateThread(nullptr, 0, Flooder::Run, &flooder, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(nullptr, flooding);
    const SIZE_T bytesBefore = PrivateBytes();
    ::ResumeThread(flooding);

    ASSERT_TRUE(WaitUntil([client] { return ClientTestAccess::ReceivePaused(*client); }, kWatchdog));
    // Nothing reads from here on: once the server's writes find no room they
    // stall for good.
    ASSERT_TRUE(WaitUntil([&flooder] { return flooder.waitingForRoom.load(); }, kWatchdog));
    const size_t oneRead = CRecvWorker::kMaxBuffer / (PACKET_HEADER_SIZE + body) * cost;
    EXPECT_LE(ClientTestAccess::WaitingBytes(*client), KORVANE_RECV_QUEUE_LIMIT + oneRead);
    EXPECT_GT(PendingBytes(ClientTestAccess::SocketHandle(*client)), 0u) << "the bytes should wait in the socket";
    const long long grown = static_cast<long long>(PrivateBytes()) - static_cast<long long>(bytesBefore);
    EXPECT_LT(grown, 2LL * KORVANE_RECV_QUEUE_LIMIT + (4LL << 20));
    ::testing::Test::RecordProperty("private_kb_held_while_paused_" + std::to_string(body),
                                    static_cast<int>(grown / 1024));
    EXPECT_EQ(1, client->IsConnected());

    unsigned int got = 0;
    bool inOrder = true;
    while (got < frames && inOrder && ::WaitForSingleObject(client->GetRecvEvent(), kWatchdog) == WAIT_OBJECT_0) {
      while (IPacket* p = client->GetPacket()) {
        inOrder = inOrder && FrameOf(p) == Flooder::FrameNumber(got, body);
        client->ReleasePacket(&p);
        ++got;
      }
    }
    EXPECT_TRUE(inOrder) << "frame " << got - 1 << " is not the one sent";
    EXPECT_EQ(frames, got);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(flooding, kWatchdog));
    DWORD flooded = 1;
    ::GetExitCodeThread(flooding, &flooded);
    EXPECT_EQ(0u, flooded);
    ::CloseHandle(flooding);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(kWait));
    client->Release();
  }
}

// ---- memory running out on the receive thread -------------------------------

// Every other allocation off the test's thread fails while frames arrive:
// the receive thread (the only other thread that allocates) retries each one
// until memory comes free, so every frame is delivered, in order, and
// nothing escapes the thread to end the process.
TEST_F(ClientFault, AllocationsFailingOnTheReceiveThreadAreRetriedAndEveryFrameArrives) {
  Connect();
  const int kFrames = 1000;  // far more packets than a queue holds without growing
  std::string frames;
  for (int i = 0; i < kFrames; ++i) frames += Frame(static_cast<unsigned short>(i), 9, std::string(i % 200, 'r'));
  long failed = 0;
  int got = 0;
  {
    CFailAllocationsOffThisThread failing;
    ASSERT_TRUE(SendBytes(m_server, frames));
    const ULONGLONG deadline = ::GetTickCount64() + kWait;
    while (got < kFrames && ::GetTickCount64() < deadline) {
      while (IPacket* p = m_client->GetPacket()) {
        EXPECT_EQ(static_cast<unsigned short>(got), p->GetTag());
        EXPECT_EQ(static_cast<unsigned int>(got % 200), p->GetBodyLength());
        m_client->ReleasePacket(&p);
        ++got;
      }
      if (got < kFrames) ::WaitForSingleObject(m_client->GetRecvEvent(), 100);
    }
    failed = failing.Failed();
  }
  EXPECT_EQ(kFrames, got);
  EXPECT_GT(failed, 0) << "no allocation was made to fail: the test shows nothing";
  EXPECT_EQ(1, m_client->IsConnected());
}

// Every allocation off the test's thread fails for good while frames arrive.
// The receive thread keeps what it read and waits for memory, each pause
// twice as long as the one before up to 64 ms: it never spins. Stop ends the
// wait at once; the frames never queued are dropped, and Release gives
// everything back.
TEST_F(ClientFault, MemoryGoneForGoodIsWaitedForWithoutSpinningAndStopEndsTheWait) {
  static volatile LONG s_count;
  static DWORD s_waits[4096];  // the pauses asked for, in order (no allocation of its own)
  s_count = 0;
  const long before = LiveAllocations();
  Connect();
  DWORD stopped = 0;
  {
    CScopedOverride waits(packet_blocks::g_retryWaitCall, [](HANDLE stop, DWORD ms) -> DWORD {
      const LONG i = ::InterlockedIncrement(&s_count) - 1;
      if (i < 4096) s_waits[i] = ms;
      return ::WaitForSingleObject(stop, ms);
    });
    CFailAllocationsOffThisThread failing(true);
    ASSERT_TRUE(SendBytes(m_server, Frame(1, 1, "never queued") + Frame(2, 2, std::string(3000, 'n'))));
    EXPECT_TRUE(WaitUntil([] { return s_count >= 9; }, kWatchdog));
    ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(INFINITE); })) << "Stop waited for memory";
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  const LONG waits = s_count < 4096 ? s_count : 4096;
  ASSERT_GE(waits, 9);
  EXPECT_EQ(1u, s_waits[0]);
  for (LONG i = 1; i < waits; ++i) {
    EXPECT_EQ(s_waits[i - 1] * 2 < 64 ? s_waits[i - 1] * 2 : 64, s_waits[i]) << "pause " << i;
  }
  EXPECT_EQ(nullptr, m_client->GetPacket());
  CKorvane* client = m_client;
  m_client = nullptr;
  ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); }));
  EXPECT_EQ(before, LiveAllocations());
}

// Small frames are copied side by side into a staging buffer, which starts
// small and grows once, between two writes, when a write found it full. Far
// more small frames than it holds, queued while the send thread is held,
// arrive whole and in order whether the growth gets its memory or not; the
// buffer is then the large one or still the first.
TEST_F(ClientFault, SmallFramesBeyondTheStagingBufferArriveInOrderWhetherItCanGrowOrNot) {
  const struct {
    bool memory;
    unsigned int staging;
  } cases[] = {{true, CSendWorker::kLargeStagingSize}, {false, CSendWorker::kFirstStagingSize}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory ? "the growth gets its memory" : "every allocation off the test's thread fails");
    Connect();
    std::string expected;
    {
      CSendHeld held(*m_client);
      for (unsigned int i = 0; expected.size() < 3 * CSendWorker::kLargeStagingSize; ++i) {
        const std::string body(i % 120, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(m_client->Send(FilledPacket(m_client, static_cast<unsigned short>(i), i, body)));
        expected += Frame(static_cast<unsigned short>(i), i, body);
      }
      ASSERT_TRUE(held.WaitReached(kWait));
      std::unique_ptr<CFailAllocationsOffThisThread> failing;
      if (!c.memory) failing.reset(new CFailAllocationsOffThisThread(true));
      held.Let();
      const std::string got = ReadBytes(m_server, expected.size(), kWatchdog);  // here: this thread may allocate
      EXPECT_TRUE(got == expected) << "the frames did not arrive whole and in order (" << got.size() << " of "
                                   << expected.size() << " bytes)";
      if (failing) {
        EXPECT_GT(failing->Failed(), 0) << "no allocation was made to fail: the test shows nothing";
      }
    }
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));
    EXPECT_EQ(c.staging, ClientTestAccess::StagingSize(*m_client));
    CKorvane* client = m_client;
    m_client = nullptr;
    ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); }));
    m_server.Close();
  }
}

// ---- Stop and Release from elsewhere ----------------------------------------

TEST_F(ClientFault, StopAndReleaseFromThreadsOtherThanTheStarter) {
  Connect();
  ASSERT_TRUE(SendBytes(m_server, Frame(5, 5, "hello")));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(m_client->GetRecvEvent(), kWait));
  ASSERT_TRUE(m_client->Send(FilledPacket(m_client, 6, 6, "back")));
  EXPECT_EQ(Frame(6, 6, "back"), ReadBytes(m_server, 12, kWait));
  HANDLE threads[2] = {DuplicateForWaiting(ClientTestAccess::SendThread(*m_client)),
                       DuplicateForWaiting(ClientTestAccess::RecvThread(*m_client))};
  CKorvane* client = m_client;
  m_client = nullptr;
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = client->Stop(kWait); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, kWait));
  IPacket* p = client->GetPacket();  // what arrived stays after Stop, on any thread
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(Frame(5, 5, "hello"), FrameOf(p));
  client->ReleasePacket(&p);
  ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); }));
  ::CloseHandle(threads[0]);
  ::CloseHandle(threads[1]);
  EXPECT_EQ("", ReadToEnd(m_server, kWait));
  EXPECT_TRUE(PeerEnded(m_server));
}

DWORD WINAPI ReleaseOnThread(void* client) {
  static_cast<CKorvane*>(client)->Release();
  return 0;
}

// A read pending at Stop is not cancelled inside Stop: the receive thread
// leaves the client first and cancels it after. Nothing that arrives after
// Stop is queued, the thread then ends, and Release, which must wait for
// that cancel (the socket and the read's buffer are in use until it lands),
// gives everything back.
TEST_F(ClientFault, AReadPendingAtStopIsCancelledAfterItAndReleaseWaitsForThat) {
  const long before = LiveAllocations();
  Connect();
  HANDLE recvThread = DuplicateForWaiting(ClientTestAccess::RecvThread(*m_client));
  CCancelHeld cancel(ClientTestAccess::RecvThread(*m_client));
  {
    // A frame, then the wait on the read posted after it: that read is pending.
    CSocketWaitSeen waiting(ClientTestAccess::RecvThread(*m_client));
    ASSERT_TRUE(SendBytes(m_server, Frame(6, 6, "before")));
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(m_client->GetRecvEvent(), kWait));
    ASSERT_TRUE(WaitUntil([&] { return waiting.InWait(); }, kWait));
    IPacket* p = m_client->GetPacket();
    ASSERT_NE(nullptr, p);
    m_client->ReleasePacket(&p);
  }
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(kWait); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped) << "Stop waited for the cancel";
  ASSERT_TRUE(cancel.WaitReached(kWait)) << "the read left pending was never cancelled";
  ASSERT_TRUE(SendBytes(m_server, Frame(7, 7, "after the stop")));
  EXPECT_EQ(nullptr, m_client->GetPacket());
  EXPECT_EQ(0, m_client->IsConnected());

  CKorvane* client = m_client;
  m_client = nullptr;
  HANDLE releaser = ::CreateThread(nullptr, 0, ReleaseOnThread, client, 0, nullptr);
  ASSERT_NE(nullptr, releaser);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(releaser, 200))
      << "Release freed the read while its cancel was still to come";
  cancel.Let();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(releaser, kWait));
  ::CloseHandle(releaser);
  EXPECT_TRUE(ThreadGone(recvThread));
  ::CloseHandle(recvThread);
  EXPECT_EQ(before, LiveAllocations());
}

// ---- Stop with frames still queued ------------------------------------------

// Frames queued for sending but not yet taken when Stop comes are never
// written (the one the send thread may already hold goes out whole);
// received frames the host has not collected stay available after Stop.
// Release frees both kinds.
TEST_F(ClientFault, StopWithFramesQueuedBothWaysWritesNoneOfThemAndReleaseFreesThem) {
  std::string incoming, outgoing;
  for (int i = 0; i < 50; ++i) incoming += Frame(static_cast<unsigned short>(i), 1, "uncollected");
  for (int i = 0; i < 100; ++i) outgoing += Frame(static_cast<unsigned short>(i), 2, std::string(100, 'a' + i % 26));
  const size_t frameSize = outgoing.size() / 100;
  const long before = LiveAllocations();
  Connect();
  ASSERT_TRUE(SendBytes(m_server, incoming));
  const SOCKET s = ClientTestAccess::SocketHandle(*m_client);
  ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) == 0; }, kWait));

  // Hold the send thread before it takes anything, so that every frame sent
  // now is still queued when Stop comes.
  HANDLE sendThread = ClientTestAccess::SendThread(*m_client);
  {
    CSendHeld held(*m_client);
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(
          m_client->Send(FilledPacket(m_client, static_cast<unsigned short>(i), 2, std::string(100, 'a' + i % 26))));
    ASSERT_TRUE(held.WaitReached(kWait));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), m_client->Stop(0));  // the send thread is held
  }
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(kWait); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_TRUE(ThreadGone(sendThread));

  for (int i = 0; i < 10; ++i) {
    IPacket* p = m_client->GetPacket();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(static_cast<unsigned short>(i), p->GetTag());
    m_client->ReleasePacket(&p);
  }
  CKorvane* client = m_client;
  m_client = nullptr;
  ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); }));
  EXPECT_EQ(before, LiveAllocations());
  const std::string written = ReadToEnd(m_server, kWait);
  EXPECT_TRUE(written.empty() || written == outgoing.substr(0, written.size())) << "not a prefix of the frames sent";
  EXPECT_LE(written.size(), frameSize) << "more than the one frame the thread held was written";
  EXPECT_EQ(0u, written.size() % frameSize) << "a frame was cut";
}

// ---- Release straight after Start -------------------------------------------

TEST_F(ClientFault, ReleaseStraightAfterStartJoinsBothThreadsAndGivesEverythingBack) {
  Connect();  // one-time allocations and handles first
  m_server.Close();
  m_client->Release();
  m_client = nullptr;
  const long allocations = LiveAllocations();
  const DWORD handles = ProcessHandleCount();
  ASSERT_NE(0u, handles);
  // No SCOPED_TRACE here: gtest keeps a trace stack per thread, made on first
  // use, that would count as growth.
  for (int round = 0; round < 20; ++round) {
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port())) << "round " << round;
    if (round % 2) client->Send(FilledPacket(client, 1, 1, "just started"));
    HANDLE threads[2] = {DuplicateForWaiting(ClientTestAccess::SendThread(*client)),
                         DuplicateForWaiting(ClientTestAccess::RecvThread(*client))};
    ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); })) << "round " << round;
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, kWait))
        << "round " << round;
    ::CloseHandle(threads[0]);
    ::CloseHandle(threads[1]);
    CNetSocket server;  // the connection waited in the backlog; it has ended
    ASSERT_TRUE(m_listener.Accept(&server)) << "round " << round;
    ReadToEnd(server, kWait);
    EXPECT_TRUE(PeerEnded(server)) << "round " << round;
  }
  EXPECT_EQ(allocations, LiveAllocations());
  EXPECT_EQ(handles, ProcessHandleCount());
}

}  // namespace
