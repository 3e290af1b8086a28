// The client against servers that misbehave and hosts that use it roughly:
// a server that never reads, one that never sends, a flood the host never
// collects, Stop and Release from other threads, Stop with frames still
// queued, Release straight after Start. Each test names what breaks. Calls
// that could hang run under a watchdog (support/watchdog.h): these tests check
// that they return, not how fast.
#include "client/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_test_access.h"
#include "client/packet.h"
#include "support/alloc_count.h"
#include "support/client_run.h"
#include "support/loopback.h"
#include "support/process_usage.h"
#include "support/watchdog.h"

namespace {

const DWORD kWait = 10000;      // anything that should happen at once
const DWORD kWatchdog = 20000;  // a call that must return
const DWORD kStopTimeout = 200;

bool ThreadEnded(HANDLE thread) { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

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

  // With a server that never reads: queues far more 4088-byte frames than the
  // socket buffers hold and waits until the server's side has stopped taking
  // bytes in, so the send thread sits in a send that cannot finish. Before the
  // buffers are full the flow can pause for a while (acknowledgements, window
  // growth), so "stopped" means unchanged over four readings 100 ms apart.
  void FillSocketBuffers() {
    const std::string body(PACKET_MAX_BODY, 'f');
    for (int i = 0; i < 4096; ++i) m_client->Send(FilledPacket(m_client, 1, static_cast<unsigned int>(i), body));
    unsigned long last = ~0ul;
    int unchanged = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const unsigned long now = PendingBytes(NetTestAccess::Handle(m_server));
          unchanged = now == last && now > 0 ? unchanged + 1 : 0;
          last = now;
          if (unchanged < 3) ::Sleep(100);
          return unchanged == 3;
        },
        kWait));
    ASSERT_FALSE(ThreadEnded(ClientTestAccess::SendThread(*m_client)));
  }

  LoopbackListener m_listener;
  CNetSocket m_server;
  CKorvane* m_client = nullptr;
};

// ---- a server that never reads ----------------------------------------------

TEST_F(ClientFault, ServerThatNeverReads_StopReturnsAfterItsTimeOutAndLeavesTheSocketOpen) {
  Connect();
  FillSocketBuffers();
  DWORD stopped = 0;
  const ULONGLONG started = ::GetTickCount64();
  ASSERT_TRUE(RunWithin(2 * kStopTimeout + kWatchdog, [&] { stopped = m_client->Stop(kStopTimeout); }));
  ::testing::Test::RecordProperty("stop_ms", static_cast<int>(::GetTickCount64() - started));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);  // the receive thread's wait
  EXPECT_EQ(0, m_client->IsConnected());
  // The blocked write is not cut short by Stop: the send thread is still in it.
  EXPECT_FALSE(ThreadEnded(ClientTestAccess::SendThread(*m_client)));
  // The socket is open both ways: the server's frame still reaches it.
  const std::string frame = Frame(2, 2, "still open");
  ASSERT_TRUE(SendBytes(m_server, frame));
  const SOCKET s = ClientTestAccess::SocketHandle(*m_client);
  EXPECT_TRUE(WaitUntil([&] { return PendingBytes(s) == frame.size(); }, kWait));
  int error = -1;
  int length = sizeof error;
  ASSERT_EQ(0, ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length));
  EXPECT_EQ(0, error);
  EXPECT_FALSE(PeerEnded(m_server));
}

TEST_F(ClientFault, ServerThatNeverReads_ReleaseAfterStopEndsTheBlockedSendAndFreesTheQueue) {
  const long before = LiveAllocations();
  Connect();
  FillSocketBuffers();
  ASSERT_TRUE(RunWithin(2 * kStopTimeout + kWatchdog, [&] { m_client->Stop(kStopTimeout); }));
  HANDLE sendThread = DuplicateForWaiting(ClientTestAccess::SendThread(*m_client));
  ASSERT_FALSE(ThreadEnded(sendThread));
  CKorvane* client = m_client;
  m_client = nullptr;
  const ULONGLONG started = ::GetTickCount64();
  ASSERT_TRUE(RunWithin(kWatchdog, [client] { client->Release(); })) << "Release hung on the blocked send";
  const int releaseMs = static_cast<int>(::GetTickCount64() - started);
  EXPECT_TRUE(ThreadEnded(sendThread));
  ::CloseHandle(sendThread);
  EXPECT_EQ(before, LiveAllocations());  // the thousands of frames never written are freed
  ::testing::Test::RecordProperty("release_ms", releaseMs);
  // Once the server reads what was in flight, it finds the connection ended.
  ReadToEnd(m_server, kWait);
  EXPECT_TRUE(PeerEnded(m_server));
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
  EXPECT_TRUE(ThreadEnded(ClientTestAccess::SendThread(*m_client)));
  EXPECT_FALSE(PeerEnded(m_server));
}

// ---- a host that never collects ---------------------------------------------

struct FloodCase {
  unsigned int body;
  int frames;
};

// The receive queue has no bound: every frame the server sends waits for the
// host, each as a packet object and its frame, and the process grows with the
// flood. Nothing is dropped, and Release frees it all. The growth in private
// bytes per frame is recorded as a test property (the heap may reuse memory
// an earlier test freed, so it is a figure, not a check).
TEST_F(ClientFault, HostThatNeverCollects_EveryFrameWaitsAndTheProcessGrowsWithTheFlood) {
  Connect();  // a first connection, so that one-time allocations are behind us
  m_client->Release();
  m_client = nullptr;
  m_server.Close();
  for (const FloodCase& c : {FloodCase{0, 10000}, FloodCase{PACKET_MAX_BODY, 2000}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.body) + " body bytes");
    std::string flood;
    for (int i = 0; i < c.frames; ++i) flood += Frame(static_cast<unsigned short>(i), 0, std::string(c.body, 'b'));
    const long allocationsBefore = LiveAllocations();
    const SIZE_T bytesBefore = PrivateBytes();
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    ASSERT_TRUE(SendBytes(server, flood));
    const SOCKET s = ClientTestAccess::SocketHandle(*client);
    ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) == 0; }, kWait));
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(kWait));  // every frame read is queued
    const long long grown = static_cast<long long>(PrivateBytes()) - static_cast<long long>(bytesBefore);
    EXPECT_GE(LiveAllocations() - allocationsBefore, 2L * c.frames);  // an object and a frame each
    // All of them are there, oldest first; Release frees what is left.
    for (int i = 0; i < c.frames / 2; ++i) {
      IPacket* p = client->GetPacket();
      ASSERT_NE(nullptr, p);
      ASSERT_EQ(static_cast<unsigned short>(i), p->GetTag());
      client->ReleasePacket(&p);
    }
    client->Release();
    EXPECT_EQ(allocationsBefore, LiveAllocations());
    ::testing::Test::RecordProperty("private_bytes_per_frame_of_body_" + std::to_string(c.body),
                                    static_cast<int>(grown / c.frames));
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
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, 0));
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

  // Hold the idle send thread (it waits on its semaphore, holding no lock) so
  // that every frame sent now is still queued when Stop comes.
  HANDLE sendThread = ClientTestAccess::SendThread(*m_client);
  ASSERT_NE(static_cast<DWORD>(-1), ::SuspendThread(sendThread));
  for (int i = 0; i < 100; ++i)
    m_client->Send(FilledPacket(m_client, static_cast<unsigned short>(i), 2, std::string(100, 'a' + i % 26)));
  m_client->Stop(0);
  ::ResumeThread(sendThread);
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWatchdog, [&] { stopped = m_client->Stop(kWait); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_TRUE(ThreadEnded(sendThread));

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
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, 0)) << "round " << round;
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
