// The client end to end against a scripted loopback server, in the order a
// host meets it: start, send, receive, the server going away, stop, release.
#include "client/client.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client_test_access.h"
#include "client/packet.h"
#include "client/packet_sizes.h"
#include "client/thread_holds.h"
#include "net/socket_calls.h"
#include "support/alloc_count.h"
#include "support/client_run.h"
#include "support/loopback.h"
#include "support/scoped_override.h"
#include "support/tool_process.h"
#include "support/watchdog.h"

namespace {

const DWORD kWait = 10000;  // watchdog for anything that should happen at once

struct Received {
  unsigned short tag;
  unsigned int param;
  std::string body;
  std::string frame;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_listener.ok());
    m_client = static_cast<CKorvane*>(CreateKorvane());
  }
  void TearDown() override {
    if (m_client) {
      m_client->Stop(kWait);
      m_client->Release();
    }
  }

  // Starts the client and accepts its connection as m_server.
  void Connect() {
    ASSERT_TRUE(m_client->Start("127.0.0.1", m_listener.port()));
    ASSERT_TRUE(m_listener.Accept(&m_server));
  }

  IPacket* Filled(unsigned short tag, unsigned int param, const std::string& body) {
    IPacket* p = m_client->CreatePacket();
    EXPECT_TRUE(p->Fill(tag, static_cast<unsigned int>(body.size()), body.data()));
    p->SetParam(param);
    return p;
  }

  // Collects `count` packets, waiting on the arrival event.
  std::vector<Received> Collect(size_t count) {
    std::vector<Received> out;
    const ULONGLONG deadline = ::GetTickCount64() + kWait;
    while (out.size() < count) {
      while (IPacket* p = m_client->GetPacket()) {
        const char* body = p->GetBody();
        out.push_back(
            {p->GetTag(), p->GetParam(), body ? std::string(body, p->GetBodyLength()) : std::string(), FrameOf(p)});
        m_client->ReleasePacket(&p);
      }
      if (out.size() >= count) break;
      ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) break;
      ::WaitForSingleObject(m_client->GetRecvEvent(), static_cast<DWORD>(deadline - now));
    }
    return out;
  }

  // Waits until the receive thread has taken every byte sent so far.
  void WaitDrained() {
    SOCKET s = ClientTestAccess::SocketHandle(*m_client);
    ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) == 0; }, kWait));
  }

  bool WaitRecvThreadEnded() {
    return ::WaitForSingleObject(ClientTestAccess::RecvThread(*m_client), kWait) == WAIT_OBJECT_0;
  }
  bool WaitSendThreadEnded() {
    return ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), kWait) == WAIT_OBJECT_0;
  }

  LoopbackListener m_listener;
  CNetSocket m_server;
  CKorvane* m_client = nullptr;
};

// ---- before Start ---------------------------------------------------------

TEST_F(ClientTest, UnstartedClientRefusesWithoutTouchingAnything) {
  EXPECT_EQ(0, m_client->IsConnected());
  EXPECT_EQ(nullptr, m_client->GetRecvEvent());
  EXPECT_EQ(nullptr, m_client->GetPacket());
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), m_client->Stop(0));
  ::SetLastError(0);
  EXPECT_FALSE(m_client->Send(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ::GetLastError());
  IPacket* p = Filled(1, 2, "x");
  EXPECT_FALSE(m_client->Send(p));  // not queued: still the caller's
  EXPECT_EQ(static_cast<DWORD>(WSAENOTCONN), ::GetLastError());
  EXPECT_EQ(1, p->GetBodyLength());
  m_client->ReleasePacket(&p);
  EXPECT_EQ(nullptr, p);
  m_client->ReleasePacket(&p);  // a null variable stays null
  EXPECT_EQ(nullptr, p);
  m_client->ReleasePacket(nullptr);  // no variable at all: ignored
  EXPECT_FALSE(ClientTestAccess::HasSocket(*m_client));
  EXPECT_EQ(0, m_client->IsConnected());
}

TEST_F(ClientTest, ReservedBlockIsAlwaysZero) {
  const KorvaneReservedBlock zero = {};
  KorvaneReservedBlock block = m_client->GetReservedBlock();
  EXPECT_EQ(0, memcmp(&zero, &block, sizeof block));
  Connect();
  block = m_client->GetReservedBlock();
  EXPECT_EQ(0, memcmp(&zero, &block, sizeof block));
}

// ---- Start ----------------------------------------------------------------

TEST_F(ClientTest, StartConnectsAndRaisesTheFlag) {
  Connect();
  EXPECT_EQ(1, m_client->IsConnected());
  EXPECT_NE(nullptr, m_client->GetRecvEvent());
  EXPECT_NE(nullptr, ClientTestAccess::SendThread(*m_client));
  EXPECT_NE(nullptr, ClientTestAccess::RecvThread(*m_client));
}

TEST_F(ClientTest, SecondStartIsRefusedAndKeepsTheConnection) {
  Connect();
  HANDLE event = m_client->GetRecvEvent();
  const CNetSocket* socket = &ClientTestAccess::Socket(*m_client);
  EXPECT_FALSE(m_client->Start("127.0.0.1", m_listener.port()));
  EXPECT_EQ(event, m_client->GetRecvEvent());
  EXPECT_EQ(socket, &ClientTestAccess::Socket(*m_client));
  EXPECT_EQ(1, m_client->IsConnected());
  ASSERT_TRUE(m_client->Send(Filled(7, 0, "still")));
  EXPECT_EQ(Frame(7, 0, "still"), ReadBytes(m_server, 13, kWait));
}

TEST(ClientStart, RefusedConnectionFailsAndLeavesNothingToSendWith) {
  unsigned short port;
  {
    LoopbackListener closed;  // a port that was just free and is no longer listened on
    ASSERT_TRUE(closed.ok());
    port = closed.port();
  }
  IKorvane* client = CreateKorvane();
  EXPECT_FALSE(client->Start("127.0.0.1", port));
  EXPECT_EQ(0, client->IsConnected());
  IPacket* p = client->CreatePacket();
  ASSERT_TRUE(p->Fill(1, 1, "x"));
  EXPECT_FALSE(client->Send(p));  // no send thread: the packet stays the caller's
  EXPECT_EQ(1, p->GetBodyLength());
  client->ReleasePacket(&p);
  client->Stop(0);
  client->Release();
}

// Counts the socket creations and connects the library makes.
struct CountedSocketCalls {
  static LONG s_sockets;
  static LONG s_connects;
  static SOCKET WSAAPI Socket(int af, int type, int protocol, LPWSAPROTOCOL_INFOA info, GROUP group, DWORD flags) {
    ::InterlockedIncrement(&s_sockets);
    return ::WSASocketA(af, type, protocol, info, group, flags);
  }
  static int WSAAPI Connect(SOCKET s, const sockaddr* address, int length) {
    ::InterlockedIncrement(&s_connects);
    return ::connect(s, address, length);
  }
};
LONG CountedSocketCalls::s_sockets;
LONG CountedSocketCalls::s_connects;

class CountedSocketCallsInstalled {
 public:
  CountedSocketCallsInstalled() { CountedSocketCalls::s_sockets = CountedSocketCalls::s_connects = 0; }

 private:
  CScopedOverride<decltype(SocketCalls::wsaSocketA)> m_socket{g_socketCalls.wsaSocketA, CountedSocketCalls::Socket};
  CScopedOverride<decltype(SocketCalls::connect)> m_connect{g_socketCalls.connect, CountedSocketCalls::Connect};
};

// Text that inet_addr cannot read would give INADDR_NONE, the limited
// broadcast address: Start refuses it, and that address itself, before it
// makes a socket. The client has no send thread then: Send refuses too, and
// the packet stays the caller's.
TEST(ClientStart, TextThatIsNoAddressIsRefusedBeforeAnySocketIsMade) {
  const char* const texts[] = {"", "999.1.1.1", "300.0.0.1", "localhost", "255.255.255.255", nullptr};
  CountedSocketCallsInstalled counted;
  for (const char* text : texts) {
    SCOPED_TRACE(text ? std::string("\"") + text + "\"" : std::string("null"));
    IKorvane* client = CreateKorvane();
    EXPECT_FALSE(client->Start(text, 7000));
    EXPECT_EQ(WSAEADDRNOTAVAIL, ::WSAGetLastError());
    EXPECT_EQ(0, client->IsConnected());
    IPacket* p = client->CreatePacket();
    ASSERT_TRUE(p->Fill(1, 2, "ok"));
    EXPECT_FALSE(client->Send(p));
    EXPECT_EQ(2, p->GetBodyLength());  // still the caller's
    client->ReleasePacket(&p);
    client->Release();
  }
  EXPECT_EQ(0, CountedSocketCalls::s_sockets);
  EXPECT_EQ(0, CountedSocketCalls::s_connects);
}

// Every form inet_addr reads is still taken: the short and the hexadecimal
// forms of the loopback address connect like the dotted one.
TEST(ClientStart, EveryFormInetAddrReadsStillConnects) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  for (const char* text : {"127.0.0.1", "127.1", "0x7f.0.0.1"}) {
    SCOPED_TRACE(text);
    IKorvane* client = CreateKorvane();
    EXPECT_TRUE(client->Start(text, listener.port()));
    CNetSocket server;
    EXPECT_TRUE(listener.Accept(&server));
    EXPECT_EQ(1, client->IsConnected());
    client->Stop(kWait);
    client->Release();
  }
}

// A host that uses Winsock itself: it starts it before the client and makes
// its balanced WSACleanup while the client runs. The library's own reference
// keeps Winsock, and the connection, alive. The echo server is another
// process, so that nothing else in this one holds a reference.
TEST(ClientWinsock, HostsOwnCleanupLeavesARunningClientEchoing) {
  CToolProcess server;
  unsigned short port = 0;
  ASSERT_TRUE(StartKvServer(&server, "--mode echo --max-connections 1", &port));
  WSADATA data;
  ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
  IKorvane* client = CreateKorvane();
  ASSERT_TRUE(client->Start("127.0.0.1", port));
  auto echo = [client](unsigned int param) {
    IPacket* out = client->CreatePacket();
    out->Fill(1, 4, "ping");
    out->SetParam(param);
    if (!client->Send(out)) return false;
    if (::WaitForSingleObject(client->GetRecvEvent(), kWait) != WAIT_OBJECT_0) return false;
    IPacket* in = client->GetPacket();
    const bool same = in && in->GetParam() == param && in->GetBodyLength() == 4;
    if (in) client->ReleasePacket(&in);
    return same;
  };
  EXPECT_TRUE(echo(1));
  ASSERT_EQ(0, ::WSACleanup());  // the host's pair is balanced
  for (unsigned int i = 2; i < 12; ++i) ASSERT_TRUE(echo(i)) << "echo " << i;
  EXPECT_EQ(1, client->IsConnected());
  client->Stop(kWait);
  client->Release();
  DWORD exitCode = 1;
  EXPECT_TRUE(server.WaitExit(kToolWatchdogMs, &exitCode));
  EXPECT_EQ(0u, exitCode);
}

// ---- sending --------------------------------------------------------------

TEST_F(ClientTest, FramesReachTheServerBackToBackInSendOrder) {
  Connect();
  const std::string expected = Frame(1, 10, "A") + Frame(2, 20, std::string(4088, 'B')) + Frame(3, 30, "");
  ASSERT_TRUE(m_client->Send(Filled(1, 10, "A")));
  ASSERT_TRUE(m_client->Send(Filled(2, 20, std::string(4088, 'B'))));
  ASSERT_TRUE(m_client->Send(Filled(3, 30, "")));
  EXPECT_EQ(expected, ReadBytes(m_server, expected.size(), kWait));
}

class RecordingHook : public ISendHook {
 public:
  RecordingHook(IKorvane* client, bool* destroyed) : m_client(client), m_destroyed(destroyed) {
    m_done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~RecordingHook() override {
    ::CloseHandle(m_done);
    *m_destroyed = true;
  }
  bool OnPacketSent(IPacket* packet) override {
    m_frames.push_back(FrameOf(packet));
    m_threads.push_back(::GetCurrentThreadId());
    m_client->ReleasePacket(&packet);
    if (m_frames.size() == m_expected) ::SetEvent(m_done);
    return true;
  }
  IKorvane* m_client;
  bool* m_destroyed;
  HANDLE m_done;
  size_t m_expected = 3;
  std::vector<std::string> m_frames;
  std::vector<DWORD> m_threads;
};

TEST_F(ClientTest, SendHookGetsEveryWrittenPacketInOrderOnTheSendThread) {
  bool destroyed = false;
  auto* hook = new RecordingHook(m_client, &destroyed);
  m_client->m_pSendHook = hook;
  Connect();
  const std::vector<std::string> frames = {Frame(1, 1, "one"), Frame(2, 2, "two"), Frame(3, 3, "three")};
  m_client->Send(Filled(1, 1, "one"));
  m_client->Send(Filled(2, 2, "two"));
  m_client->Send(Filled(3, 3, "three"));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook->m_done, kWait));
  EXPECT_EQ(frames, hook->m_frames);
  const DWORD sendThread = ::GetThreadId(ClientTestAccess::SendThread(*m_client));
  for (DWORD id : hook->m_threads) EXPECT_EQ(sendThread, id);
  const std::string all = frames[0] + frames[1] + frames[2];
  EXPECT_EQ(all, ReadBytes(m_server, all.size(), kWait));
  m_client->Stop(kWait);
  m_client->Release();
  m_client = nullptr;
  EXPECT_TRUE(destroyed);  // the client owned the hook
}

// ---- sending in batches -----------------------------------------------------

// A packet never filled in the middle of a batch: the packets before it are
// written and hooked, nothing of it or after it goes out, and the send thread
// ends.
TEST_F(ClientTest, UnfilledPacketInTheMiddleOfABatchEndsItAfterThePacketsBeforeIt) {
  bool destroyed = false;
  auto* hook = new RecordingHook(m_client, &destroyed);
  hook->m_expected = 2;
  m_client->m_pSendHook = hook;
  Connect();
  {
    CSendHeld held(*m_client);
    ASSERT_TRUE(m_client->Send(Filled(1, 1, "before")));
    ASSERT_TRUE(m_client->Send(Filled(2, 2, std::string(3000, 'g'))));  // gathered straight from its packet
    ASSERT_TRUE(m_client->Send(m_client->CreatePacket()));
    ASSERT_TRUE(m_client->Send(Filled(3, 3, "after")));
    ASSERT_TRUE(held.WaitReached(kWait));  // all four make one batch
  }
  ASSERT_TRUE(WaitSendThreadEnded());
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook->m_done, 0));
  const std::string before = Frame(1, 1, "before") + Frame(2, 2, std::string(3000, 'g'));
  EXPECT_EQ((std::vector<std::string>{Frame(1, 1, "before"), Frame(2, 2, std::string(3000, 'g'))}), hook->m_frames);
  m_client->Stop(kWait);
  m_client->Release();
  m_client = nullptr;
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(before, ReadToEnd(m_server, kWait));
}

// Thousands of frames of every size, sent faster than they can be written
// (more than the send queue's bound: a full queue is waited out, as a host
// does): the send thread writes them in many batches and many calls, and the
// wire and the hook both see them in Send order.
TEST_F(ClientTest, HookAndWireKeepSendOrderAcrossBatches) {
  bool destroyed = false;
  auto* hook = new RecordingHook(m_client, &destroyed);
  const int kFrames = 3000;
  hook->m_expected = kFrames;
  m_client->m_pSendHook = hook;
  Connect();
  std::vector<std::string> frames;
  std::string all;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(Frame(static_cast<unsigned short>(i), static_cast<unsigned int>(i),
                           std::string(static_cast<size_t>(i * 37 % (PACKET_MAX_BODY + 1)), 'a' + i % 26)));
    all += frames.back();
  }
  CReadInBackground reader(m_server, all.size(), kWait);
  for (int i = 0; i < kFrames; ++i) {
    IPacket* p =
        Filled(static_cast<unsigned short>(i), static_cast<unsigned int>(i), frames[i].substr(PACKET_HEADER_SIZE));
    while (!m_client->Send(p)) {
      ASSERT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), ::GetLastError()) << "frame " << i;
      ::Sleep(1);
    }
  }
  std::string got;
  EXPECT_TRUE(reader.Wait(kWait, &got));
  EXPECT_EQ(all, got);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook->m_done, kWait));
  EXPECT_TRUE(hook->m_frames == frames) << "the hook saw the packets out of order";
}

// The system's send: what a test makes of it, and how much each call took.
struct ScriptedSend {
  static unsigned int s_chunk;      // bytes a call accepts at most
  static unsigned int s_failAfter;  // a call fails once this many bytes went out
  static unsigned int s_sent;
  static int WSAAPI Send(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED,
                         LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    if (s_sent >= s_failAfter) {
      ::WSASetLastError(WSAECONNRESET);
      return SOCKET_ERROR;
    }
    unsigned int room = s_chunk < s_failAfter - s_sent ? s_chunk : s_failAfter - s_sent;
    DWORD used = 0;
    for (DWORD i = 0; i < count && used < room; ++i) {
      const unsigned int take = buffers[i].len < room - used ? buffers[i].len : room - used;
      if (::send(s, buffers[i].buf, static_cast<int>(take), flags) != static_cast<int>(take)) return SOCKET_ERROR;
      used += take;
    }
    s_sent += used;
    *sent = used;
    return 0;
  }
};
unsigned int ScriptedSend::s_chunk;
unsigned int ScriptedSend::s_failAfter;
unsigned int ScriptedSend::s_sent;

class ScriptedSendInstalled {
 public:
  ScriptedSendInstalled(unsigned int chunk, unsigned int failAfter) {
    ScriptedSend::s_chunk = chunk;
    ScriptedSend::s_failAfter = failAfter;
    ScriptedSend::s_sent = 0;
  }

 private:
  CScopedOverride<decltype(SocketCalls::wsaSend)> m_send{g_socketCalls.wsaSend, ScriptedSend::Send};
};

// A system that takes 30 bytes per call: each batch is completed by further
// calls, piece by piece, and the frames arrive whole and in order.
TEST_F(ClientTest, BatchWrittenThirtyBytesPerCallArrivesWhole) {
  ScriptedSendInstalled scripted(30, ~0u);
  Connect();
  std::string all;
  {
    CSendHeld held(*m_client);
    const std::string bodies[] = {"a", std::string(2000, 'b'), "", std::string(100, 'c'), std::string(4088, 'd')};
    for (unsigned short i = 0; i < 5; ++i) {
      all += Frame(i, i, bodies[i]);
      ASSERT_TRUE(m_client->Send(Filled(i, i, bodies[i])));
    }
    ASSERT_TRUE(held.WaitReached(kWait));
  }
  EXPECT_EQ(all, ReadBytes(m_server, all.size(), kWait));
}

// A write that fails part-way through a batch: the packets written whole
// before the failure are hooked, the one it cut and those after are not, and
// the send thread ends.
TEST_F(ClientTest, WriteFailingInsideABatchHooksOnlyThePacketsWrittenWhole) {
  const std::string first = Frame(1, 1, std::string(50, 'x'));
  const std::string second = Frame(2, 2, std::string(2000, 'y'));
  ScriptedSendInstalled scripted(1000, static_cast<unsigned int>(first.size() + 700));  // fails inside the second
  bool destroyed = false;
  auto* hook = new RecordingHook(m_client, &destroyed);
  hook->m_expected = 1;
  m_client->m_pSendHook = hook;
  Connect();
  {
    CSendHeld held(*m_client);
    ASSERT_TRUE(m_client->Send(Filled(1, 1, std::string(50, 'x'))));
    ASSERT_TRUE(m_client->Send(Filled(2, 2, std::string(2000, 'y'))));
    ASSERT_TRUE(m_client->Send(Filled(3, 3, "z")));
    ASSERT_TRUE(held.WaitReached(kWait));
  }
  ASSERT_TRUE(WaitSendThreadEnded());
  EXPECT_EQ(std::vector<std::string>{first}, hook->m_frames);
  m_client->Stop(kWait);
  m_client->Release();
  m_client = nullptr;
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(first + second.substr(0, 700), ReadToEnd(m_server, kWait));
}

// However the send thread ends (a packet never filled, a failed write, a
// Stop), every Send after it is refused as shut down, and the refused packet
// stays the caller's. A failed write leaves the connected flag alone, and a
// packet never filled puts nothing on the wire.
TEST_F(ClientTest, SendAfterTheSendThreadEndedIsRefusedAsShutDown) {
  enum class End { kUnfilled, kFailedWrite, kStop };
  const struct {
    const char* name;
    End end;
  } rows[] = {{"a packet never filled", End::kUnfilled}, {"a failed write", End::kFailedWrite}, {"Stop", End::kStop}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSendInstalled scripted(~0u, row.end == End::kFailedWrite ? 0 : ~0u);  // every write fails, or none
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    switch (row.end) {
      case End::kUnfilled: ASSERT_TRUE(client->Send(client->CreatePacket())); break;
      case End::kFailedWrite: ASSERT_TRUE(client->Send(FilledPacket(client, 1, 1, "fails"))); break;
      case End::kStop: ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(kWait)); break;
    }
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::SendThread(*client), kWait));
    IPacket* late = FilledPacket(client, 2, 2, "never written");
    ::SetLastError(0);
    EXPECT_FALSE(client->Send(late));
    EXPECT_EQ(static_cast<DWORD>(WSAESHUTDOWN), ::GetLastError());
    EXPECT_EQ(row.end == End::kStop ? 0 : 1, client->IsConnected());  // a failed write leaves the flag alone
    client->ReleasePacket(&late);                                     // still the caller's: freed
    EXPECT_EQ(nullptr, late);
    client->Stop(kWait);
    client->Release();
    if (row.end == End::kUnfilled) {
      EXPECT_EQ("", ReadToEnd(server, kWait));
    }
  }
}

// ---- packets that are not the caller's -------------------------------------

// A packet passed to Send belongs to the client until it has been written:
// a second Send of it is refused with ERROR_BUSY (one copy goes out, not
// two), and ReleasePacket leaves it queued. Once written and freed into the
// library's recycled blocks, Send and ReleasePacket of the stale pointer are
// refused too (ERROR_INVALID_HANDLE, ignored).
TEST_F(ClientTest, PacketThatIsQueuedOrFreedIsNeverSentTwiceNorFreedByTheHost) {
  Connect();
  IPacket* p = Filled(7, 70, "once");
  IPacket* const address = p;
  {
    CSendHeld held(*m_client);
    ASSERT_TRUE(m_client->Send(p));
    ::SetLastError(0);
    EXPECT_FALSE(m_client->Send(p));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), ::GetLastError());
    m_client->ReleasePacket(&p);  // queued: not the caller's to free
    EXPECT_EQ(address, p);
    ASSERT_TRUE(m_client->Send(Filled(8, 80, "after")));
    ASSERT_TRUE(held.WaitReached(kWait));
  }
  const std::string expected = Frame(7, 70, "once") + Frame(8, 80, "after");
  EXPECT_EQ(expected, ReadBytes(m_server, expected.size(), kWait));
  // Written without a hook: freed, into a recycled block the library holds.
  CPacket* stale = static_cast<CPacket*>(p);
  ASSERT_TRUE(WaitUntil([stale] { return stale->GetState() == CPacket::State::kFree; }, kWait));
  ::SetLastError(0);
  EXPECT_FALSE(m_client->Send(p));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), ::GetLastError());
  m_client->ReleasePacket(&p);
  EXPECT_EQ(address, p);
  m_client->Stop(kWait);
  EXPECT_EQ("", ReadBytes(m_server, 1, 200)) << "the stale packet went out";
}

struct RacingSend {
  IKorvane* client;
  IPacket* packet;
  HANDLE go;
  bool sent;
  DWORD error;
  static DWORD WINAPI Run(void* self) {
    RacingSend& r = *static_cast<RacingSend*>(self);
    ::WaitForSingleObject(r.go, INFINITE);
    r.sent = r.client->Send(r.packet);
    r.error = r.sent ? 0 : ::GetLastError();
    return 0;
  }
};

// Two host threads pass the same packet to Send at once, while the send
// thread is held so that the packet stays queued: exactly one wins, the
// other is refused with ERROR_BUSY, and the server gets each frame once.
TEST_F(ClientTest, TwoThreadsSendingOnePacketAtOnceQueueItOnce) {
  Connect();
  const int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    IPacket* p = Filled(static_cast<unsigned short>(round), 1, "raced");
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    RacingSend racers[2] = {{m_client, p, go, false, 0}, {m_client, p, go, false, 0}};
    HANDLE threads[2] = {::CreateThread(nullptr, 0, RacingSend::Run, &racers[0], 0, nullptr),
                         ::CreateThread(nullptr, 0, RacingSend::Run, &racers[1], 0, nullptr)};
    ASSERT_NE(nullptr, threads[0]);
    ASSERT_NE(nullptr, threads[1]);
    {
      CSendHeld held(*m_client);
      ::SetEvent(go);
      ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, kWait));
      EXPECT_TRUE(held.WaitReached(kWait));
    }
    ::CloseHandle(threads[0]);
    ::CloseHandle(threads[1]);
    ::CloseHandle(go);
    ASSERT_NE(racers[0].sent, racers[1].sent) << "round " << round;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), racers[0].sent ? racers[1].error : racers[0].error) << "round " << round;
    // One copy, written before the next round's packet is queued (else the
    // two could be taken together, and the next hold never reached).
    ASSERT_EQ(Frame(static_cast<unsigned short>(round), 1, "raced"), ReadBytes(m_server, 13, kWait))
        << "round " << round;
  }
  m_client->Stop(kWait);
  EXPECT_EQ("", ReadBytes(m_server, 1, 200)) << "a copy too many went out";
}

// Sends one packet again and again from OnPacketSent, each time filled with
// the next body of `bodies`, and sets `done` after the last one is written.
class RefillingHook : public ISendHook {
 public:
  RefillingHook(IKorvane* client, const std::vector<unsigned int>& bodies) : m_client(client), m_bodies(bodies) {}
  ~RefillingHook() override { ::CloseHandle(m_done); }
  bool OnPacketSent(IPacket* packet) override {
    if (++m_next < m_bodies.size()) {
      const std::string body = BodyNumber(m_bodies[m_next], static_cast<int>(m_next));
      if (packet->Fill(static_cast<unsigned short>(m_next), m_bodies[m_next], body.data()) && m_client->Send(packet))
        return true;
      m_failed = true;
    }
    m_client->ReleasePacket(&packet);
    ::SetEvent(m_done);
    return true;
  }
  HANDLE Done() const { return m_done; }
  bool Failed() const { return m_failed; }

 private:
  IKorvane* m_client;
  const std::vector<unsigned int>& m_bodies;
  size_t m_next = 0;
  bool m_failed = false;
  HANDLE m_done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// Packet memory reused across sizes, on the wire both ways: one packet sent
// again and again, refilled each time with a body of another size class
// (growing, shrinking, empty), reaches the server byte for byte; and frames
// of every size, in rounds each taken and given back before the next, come
// out of recycled received packets byte for byte, frame and body alike.
TEST_F(ClientTest, PacketMemoryReusedAcrossSizesCarriesEveryByteBothWays) {
  const std::vector<unsigned int> bodies = BodiesAcrossEverySizeClass();
  auto* hook = new RefillingHook(m_client, bodies);
  m_client->m_pSendHook = hook;
  Connect();
  std::string expected;
  for (size_t i = 0; i < bodies.size(); ++i)
    expected += Frame(static_cast<unsigned short>(i), 0, BodyNumber(bodies[i], static_cast<int>(i)));
  ASSERT_TRUE(m_client->Send(Filled(0, 0, BodyNumber(bodies[0], 0))));
  EXPECT_TRUE(ReadBytes(m_server, expected.size(), kWait) == expected) << "a refilled frame went out wrong";
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook->Done(), kWait));
  EXPECT_FALSE(hook->Failed());

  // Each round's packets are given back before the next round arrives, so
  // the later rounds are received into recycled packets.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string stream;
    std::vector<std::string> frames;
    for (size_t i = 0; i < bodies.size(); ++i) {
      frames.push_back(Frame(static_cast<unsigned short>(i), static_cast<unsigned int>(round),
                             BodyNumber(bodies[(i + round) % bodies.size()], round * 100 + static_cast<int>(i))));
      stream += frames.back();
    }
    ASSERT_TRUE(SendBytes(m_server, stream));
    const std::vector<Received> got = Collect(frames.size());
    ASSERT_EQ(frames.size(), got.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(got[i].frame == frames[i]) << "received frame " << i;
      ASSERT_TRUE(got[i].body == frames[i].substr(PACKET_HEADER_SIZE)) << "received body " << i;
    }
  }
  // A frame copied into a block too small for it writes past the block: the
  // bytes read back look right, the heap's own records after it do not.
  EXPECT_EQ(_HEAPOK, _heapchk()) << "a frame was written past its block";
}

// ---- receiving ------------------------------------------------------------

TEST_F(ClientTest, FrameSplitAnywhereIsAssembledWhole) {
  Connect();
  const std::string frame = Frame(0x201, 0x403, "ABCDEFGH");
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    ASSERT_TRUE(SendBytes(m_server, frame.substr(0, cut)));
    WaitDrained();  // the receive thread holds a partial frame now
    ASSERT_TRUE(SendBytes(m_server, frame.substr(cut)));
    std::vector<Received> got = Collect(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(frame, got[0].frame);
    EXPECT_EQ("ABCDEFGH", got[0].body);
    EXPECT_EQ(0x201, got[0].tag);
    EXPECT_EQ(0x403u, got[0].param);
  }
}

TEST_F(ClientTest, FrameInManyPiecesIsAssembledWhole) {
  Connect();
  const std::string body(4088, 'z');
  const std::string frame = Frame(9, 9, body);
  for (size_t at = 0; at < frame.size(); at += 1000) {
    ASSERT_TRUE(SendBytes(m_server, frame.substr(at, 1000)));
    WaitDrained();
  }
  std::vector<Received> got = Collect(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0].frame);
}

TEST_F(ClientTest, SeveralFramesInOneSegmentComeOutInOrder) {
  Connect();
  const std::vector<std::string> bodies = {"first", "", std::string(4088, 'x'), "", "last"};
  std::string segment;
  for (size_t i = 0; i < bodies.size(); ++i) segment += Frame(static_cast<unsigned short>(i), 100u + i, bodies[i]);
  ASSERT_TRUE(SendBytes(m_server, segment));
  std::vector<Received> got = Collect(bodies.size());
  ASSERT_EQ(bodies.size(), got.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i, got[i].tag);
    EXPECT_EQ(100u + i, got[i].param);
    EXPECT_EQ(bodies[i], got[i].body);
  }
}

TEST_F(ClientTest, EmptyBodyFrameIsDeliveredAtOnce) {
  Connect();
  ASSERT_TRUE(SendBytes(m_server, Header(0, 5, 6)));  // nothing follows it
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(m_client->GetRecvEvent(), kWait));
  IPacket* p = m_client->GetPacket();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(nullptr, p->GetBody());
  EXPECT_EQ(8, p->GetFrameLength());
  EXPECT_EQ(5, p->GetTag());
  m_client->ReleasePacket(&p);
  EXPECT_EQ(nullptr, m_client->GetPacket());
}

TEST_F(ClientTest, OversizedHeaderEndsTheReceiveSide) {
  for (unsigned short announced : {4089, 65535}) {
    SCOPED_TRACE(announced);
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    ASSERT_TRUE(SendBytes(server, Frame(1, 1, "ok") + Header(announced, 2, 2) + std::string(4096, 'q')));
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::RecvThread(*client), kWait));
    EXPECT_EQ(0, client->IsConnected());
    IPacket* p = client->GetPacket();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Frame(1, 1, "ok"), FrameOf(p));
    client->ReleasePacket(&p);
    EXPECT_EQ(nullptr, client->GetPacket());
    client->Stop(kWait);
    client->Release();
  }
}

// An oversized header among whole frames read at once: the frames before it
// are delivered, in order, and nothing after it, however valid.
TEST_F(ClientTest, OversizedHeaderInTheMiddleOfABatchKeepsOnlyTheFramesBeforeIt) {
  Connect();
  std::string segment;
  for (unsigned short i = 0; i < 20; ++i) segment += Frame(i, 0, std::string(i * 10u, 'k'));
  segment += Header(PACKET_MAX_BODY + 1, 99, 99);
  for (unsigned short i = 20; i < 30; ++i) segment += Frame(i, 0, "after");
  ASSERT_TRUE(SendBytes(m_server, segment));
  ASSERT_TRUE(WaitRecvThreadEnded());
  EXPECT_EQ(0, m_client->IsConnected());
  std::vector<Received> got = Collect(20);
  ASSERT_EQ(20u, got.size());
  for (unsigned short i = 0; i < 20; ++i) EXPECT_EQ(Frame(i, 0, std::string(i * 10u, 'k')), got[i].frame);
  EXPECT_EQ(nullptr, m_client->GetPacket());
}

struct Burst {
  CNetSocket* server;
  std::string bytes;
  bool sent;
};

DWORD WINAPI SendBurst(void* parameter) {
  Burst& burst = *static_cast<Burst*>(parameter);
  burst.sent = SendBytes(*burst.server, burst.bytes);
  return 0;
}

// Reads that come back full grow the read buffer from kMinBuffer to
// kMaxBuffer, and the partial frame at the end of each full read is kept
// across the growth. The frames are 1009 bytes long, an odd size, so no full
// read of a buffer of a power of two ends between two frames: a frame
// straddles every growth. The burst is four times the largest buffer; the
// receive thread is held until a full first read waits in the socket, and
// the sender keeps the reads after it full.
TEST_F(ClientTest, FramesStraddlingEachGrowthOfTheReadBufferArriveWholeAndInOrder) {
  Connect();
  const int kFrames = 2000;
  std::vector<std::string> frames;
  Burst burst = {&m_server, std::string(), false};
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(Frame(static_cast<unsigned short>(i), static_cast<unsigned int>(i),
                           std::string(1001, static_cast<char>('a' + i % 26))));
    burst.bytes += frames.back();
  }
  HANDLE sender = nullptr;
  {
    // The first read is pending already and takes the burst's first bytes;
    // the read after it waits until a full buffer's worth has gathered.
    CReadHeld held(*m_client);
    sender = ::CreateThread(nullptr, 0, SendBurst, &burst, 0, nullptr);
    ASSERT_NE(nullptr, sender);
    const SOCKET s = ClientTestAccess::SocketHandle(*m_client);
    ASSERT_TRUE(held.WaitReached(kWait));
    ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) >= CRecvWorker::kMinBuffer; }, kWait));
  }
  std::vector<Received> got = Collect(kFrames);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(sender, kWait));
  ::CloseHandle(sender);
  EXPECT_TRUE(burst.sent);
  ASSERT_EQ(frames.size(), got.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], got[i].frame) << "frame " << i;
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));  // the receive thread has ended
  const unsigned int largest = CRecvWorker::kMaxBuffer;
  EXPECT_EQ(largest, ClientTestAccess::ReadBufferCapacity(*m_client))
      << "the reads did not come back full often enough to grow the buffer to its largest";
}

struct EndCase {
  const char* name;
  std::string tail;  // sent after one whole frame, then the connection ends
  bool reset;
};

TEST_F(ClientTest, ServerEndingMidFrameDropsOnlyThePartialFrame) {
  const std::string whole = Frame(1, 1, "kept");
  const EndCase cases[] = {
      {"close after a whole frame", "", false},
      {"close mid-header", Header(10, 2, 2).substr(0, 5), false},
      {"close mid-body", Header(10, 2, 2) + "12345", false},
      {"reset mid-body", Header(10, 2, 2) + "12345", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    ASSERT_TRUE(SendBytes(server, whole + c.tail));
    SOCKET s = ClientTestAccess::SocketHandle(*client);
    ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) == 0; }, kWait));
    if (c.reset)
      ResetConnection(server);
    else
      server.Close();
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::RecvThread(*client), kWait));
    EXPECT_EQ(0, client->IsConnected());
    IPacket* p = client->GetPacket();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(whole, FrameOf(p));
    client->ReleasePacket(&p);
    EXPECT_EQ(nullptr, client->GetPacket());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(kWait));  // and the send thread with it
    client->Release();
  }
}

// ---- the end of the receive side wakes the host ---------------------------

// A host thread running the loop the header shows: wait on the event with no
// time-out, take packets until none is left, then look at the flag. Once it
// has taken `expected` frames and seen the flag still up, it sets `ready`:
// from there on it waits on the event until the end wakes it. Its exit code
// is the number of frames it took.
struct HostLoop {
  IKorvane* client;
  DWORD expected;
  HANDLE ready;
  static DWORD WINAPI Run(void* self) {
    const HostLoop& loop = *static_cast<HostLoop*>(self);
    DWORD frames = 0;
    for (;;) {
      ::WaitForSingleObject(loop.client->GetRecvEvent(), INFINITE);
      while (IPacket* p = loop.client->GetPacket()) {
        ++frames;
        loop.client->ReleasePacket(&p);
      }
      if (!loop.client->IsConnected()) return frames;
      if (frames == loop.expected) ::SetEvent(loop.ready);
    }
  }
};

// The system's read, made to fail once the first s_bytesLeft bytes of the
// stream have been taken and s_fail is set (blocking reads that complete at
// once).
struct ReadFailingLater {
  static LONG s_bytesLeft;
  static HANDLE s_fail;
  static int WSAAPI Recv(SOCKET s, LPWSABUF buffers, DWORD, LPDWORD got, LPDWORD, LPWSAOVERLAPPED,
                         LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    if (s_bytesLeft <= 0) {
      ::WaitForSingleObject(s_fail, INFINITE);
      ::WSASetLastError(WSAECONNABORTED);
      return SOCKET_ERROR;
    }
    const LONG room = static_cast<LONG>(buffers[0].len);
    const int read = ::recv(s, buffers[0].buf, static_cast<int>(room < s_bytesLeft ? room : s_bytesLeft), 0);
    if (read == SOCKET_ERROR) return SOCKET_ERROR;
    s_bytesLeft -= read;
    *got = static_cast<DWORD>(read);
    return 0;
  }
};
LONG ReadFailingLater::s_bytesLeft;
HANDLE ReadFailingLater::s_fail;

// The system's wait for a read or a stop, made to fail once s_fail is set
// (the receive thread is in the wait by then).
struct WaitFailingLater {
  static HANDLE s_fail;
  static DWORD WSAAPI Wait(DWORD count, const WSAEVENT* events, BOOL all, DWORD timeoutMs, BOOL alertable) {
    WSAEVENT withFail[WSA_MAXIMUM_WAIT_EVENTS];
    for (DWORD i = 0; i < count; ++i) withFail[i] = events[i];
    withFail[count] = s_fail;
    const DWORD result = ::WSAWaitForMultipleEvents(count + 1, withFail, all, timeoutMs, alertable);
    if (result != WSA_WAIT_EVENT_0 + count) return result;
    ::WSASetLastError(WSA_INVALID_HANDLE);
    return WSA_WAIT_FAILED;
  }
};
HANDLE WaitFailingLater::s_fail;

// However the receive side ends (Stop too), a host that has taken every frame
// and waits on the event without a time-out wakes and finds the flag down:
// the server closes or resets, a read fails at once, a pending read is
// cancelled from outside, the wait for the read fails (the thread cancels
// the read and waits for it before it lets the buffer go), a header breaks
// the framing.
TEST_F(ClientTest, EveryEndOfTheReceiveSideWakesAHostWaitingWithoutATimeOut) {
  enum class End { kClose, kReset, kFailedRead, kCancelledRead, kFailedWait, kOversizedHeader, kStop };
  const struct {
    const char* name;
    End end;
  } rows[] = {{"orderly close", End::kClose},
              {"reset", End::kReset},
              {"read failing at once", End::kFailedRead},
              {"read cancelled", End::kCancelledRead},
              {"wait for the read failing", End::kFailedWait},
              {"oversized header", End::kOversizedHeader},
              {"Stop", End::kStop}};
  const std::string frames = Frame(1, 1, "first") + Frame(2, 2, std::string(1000, 's'));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    struct Events {
      HANDLE fail = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
      HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ~Events() {
        ::CloseHandle(fail);
        ::CloseHandle(ready);
      }
    } state;
    std::unique_ptr<CScopedOverride<decltype(SocketCalls::wsaRecv)>> failingRead;
    std::unique_ptr<CScopedOverride<decltype(SocketCalls::wsaWaitForMultipleEvents)>> failingWait;
    if (row.end == End::kFailedRead) {
      ReadFailingLater::s_bytesLeft = static_cast<LONG>(frames.size());
      ReadFailingLater::s_fail = state.fail;
      failingRead.reset(
          new CScopedOverride<decltype(SocketCalls::wsaRecv)>(g_socketCalls.wsaRecv, ReadFailingLater::Recv));
    }
    if (row.end == End::kFailedWait) {
      WaitFailingLater::s_fail = state.fail;
      failingWait.reset(new CScopedOverride<decltype(SocketCalls::wsaWaitForMultipleEvents)>(
          g_socketCalls.wsaWaitForMultipleEvents, WaitFailingLater::Wait));
    }
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    // The cancel must find the read pending: it is made once the receive
    // thread waits on the read it posted after delivering the frames.
    std::unique_ptr<CSocketWaitSeen> reading;
    if (row.end == End::kCancelledRead) reading.reset(new CSocketWaitSeen(ClientTestAccess::RecvThread(*client)));
    HostLoop loop = {client, 2, state.ready};
    HANDLE host = ::CreateThread(nullptr, 0, HostLoop::Run, &loop, 0, nullptr);
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(SendBytes(server, frames));  // one segment: one read, one wake-up
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(state.ready, kWait));
    switch (row.end) {
      case End::kClose: server.Close(); break;
      case End::kReset: ResetConnection(server); break;
      case End::kFailedRead: ::SetEvent(state.fail); break;
      case End::kCancelledRead:
        ASSERT_TRUE(WaitUntil([&] { return reading->InWait(); }, kWait));
        ::CancelIoEx(reinterpret_cast<HANDLE>(ClientTestAccess::SocketHandle(*client)), nullptr);
        break;
      case End::kFailedWait: ::SetEvent(state.fail); break;
      case End::kOversizedHeader: ASSERT_TRUE(SendBytes(server, Header(PACKET_MAX_BODY + 1, 3, 3))); break;
      case End::kStop: client->Stop(kWait); break;
    }
    const bool woke = ::WaitForSingleObject(host, kWait) == WAIT_OBJECT_0;
    EXPECT_TRUE(woke) << "the host slept through the end of the receive side";
    if (!woke) {
      ::SetEvent(client->GetRecvEvent());  // let it go, and the client with it
      client->Stop(kWait);
      ::WaitForSingleObject(host, kWait);
    }
    DWORD taken = 0;
    ::GetExitCodeThread(host, &taken);
    ::CloseHandle(host);
    EXPECT_EQ(2u, taken);
    EXPECT_EQ(0, client->IsConnected());
    client->Stop(kWait);
    client->Release();
  }
}

// The end that comes with the last bytes: the server sends a frame and then
// closes or resets while the receive thread, having read the frame before,
// is held before it posts its next read, so that both wait in the socket
// when it looks. The end must still be seen, after the frame (a reset may
// take the frame with it). A read that waits for the socket's readiness
// instead of a pending read loses exactly this end: the socket's one signal
// for the bytes and the end is spent by one wake. (Held at its wait instead,
// with the read already posted, the thread may take the frame while held,
// inside the hold's own wait.)
TEST_F(ClientTest, EndArrivingWithTheLastBytesBeforeTheWaitIsSeen) {
  const struct {
    const char* name;
    bool reset;
  } rows[] = {{"close", false}, {"reset", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
    ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
    CNetSocket server;
    ASSERT_TRUE(m_listener.Accept(&server));
    {
      CReadHeld held(*client);
      ASSERT_TRUE(SendBytes(server, Frame(1, 1, "first")));  // read, then held before the next read
      ASSERT_TRUE(held.WaitReached(kWait));
      ASSERT_TRUE(SendBytes(server, Frame(2, 2, "last")));
      const SOCKET s = ClientTestAccess::SocketHandle(*client);
      ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) >= 12; }, kWait));  // in the socket, before the read
      if (row.reset)
        ResetConnection(server);
      else
        server.Close();
    }
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::RecvThread(*client), kWait))
        << "the end went unseen";
    EXPECT_EQ(0, client->IsConnected());
    std::vector<std::string> got;
    while (IPacket* p = client->GetPacket()) {
      got.push_back(FrameOf(p));
      client->ReleasePacket(&p);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Frame(1, 1, "first"), got[0]);
    if (!row.reset) {
      EXPECT_EQ((std::vector<std::string>{Frame(1, 1, "first"), Frame(2, 2, "last")}), got);
    }
    client->Stop(kWait);
    client->Release();
  }
}

// ---- Stop and Release -----------------------------------------------------

TEST_F(ClientTest, StopTimesOutWhileTheReceiveThreadRunsThenReturnsAtOnce) {
  Connect();
  {
    CReadHeld held(*m_client);  // it cannot end while held
    ASSERT_TRUE(SendBytes(m_server, Frame(1, 1, "wakes the reader")));
    ASSERT_TRUE(held.WaitReached(kWait));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), m_client->Stop(0));
    EXPECT_EQ(0, m_client->IsConnected());
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(0));  // a second Stop: at once
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), kWait));
}

DWORD WINAPI ReleaseClient(void* client) {
  static_cast<IKorvane*>(client)->Release();
  return 0;
}

// A send hook whose OnPacketSent waits for `go` before it returns; its record
// lives outside it, so that it can be read after the hook is destroyed.
struct HookRecord {
  HANDLE entered = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  volatile LONG inside = 0;
  volatile LONG returned = 0;
  volatile LONG destroyed = 0;
  volatile LONG destroyedWhileInside = 0;
  volatile LONG callsAfterDestruction = 0;
  ~HookRecord() {
    ::CloseHandle(entered);
    ::CloseHandle(go);
  }
};

class GatedHook : public ISendHook {
 public:
  GatedHook(IKorvane* client, HookRecord* record) : m_client(client), m_record(*record) {}
  ~GatedHook() override {
    if (m_record.inside) ::InterlockedExchange(&m_record.destroyedWhileInside, 1);
    ::InterlockedExchange(&m_record.destroyed, 1);
  }
  bool OnPacketSent(IPacket* packet) override {
    if (m_record.destroyed) ::InterlockedIncrement(&m_record.callsAfterDestruction);
    ::InterlockedExchange(&m_record.inside, 1);
    ::SetEvent(m_record.entered);
    ::WaitForSingleObject(m_record.go, INFINITE);
    m_client->ReleasePacket(&packet);
    ::InterlockedExchange(&m_record.inside, 0);
    ::InterlockedExchange(&m_record.returned, 1);
    return true;
  }

 private:
  IKorvane* m_client;
  HookRecord& m_record;
};

// Stop's result is the whole client's: WAIT_TIMEOUT while the send thread is
// still inside the hook, whatever the receive thread did, and WAIT_OBJECT_0
// only once OnPacketSent has returned and every thread has ended. Then the
// send side has ended, and Send says so.
TEST_F(ClientTest, StopSaysEndedOnlyOnceEveryThreadHasEndedTheHookIncluded) {
  HookRecord record;
  m_client->m_pSendHook = new GatedHook(m_client, &record);
  Connect();
  ASSERT_TRUE(m_client->Send(Filled(1, 1, "hooked")));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(record.entered, kWait));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), m_client->Stop(200));
  // Nothing arrives in this test: the event is the receive side's end.
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(m_client->GetRecvEvent(), kWait));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), m_client->Stop(0)) << "the receive side's end is not the client's";
  EXPECT_EQ(0, m_client->IsConnected());
  EXPECT_EQ(0, record.returned);
  ::SetEvent(record.go);
  DWORD stopped = 0;
  ASSERT_TRUE(RunWithin(kWait, [&] { stopped = m_client->Stop(INFINITE); }));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), stopped);
  EXPECT_EQ(1, record.returned) << "Stop said ended while OnPacketSent had not returned";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), kWait));
  IPacket* late = Filled(2, 2, "late");
  EXPECT_FALSE(m_client->Send(late));
  EXPECT_EQ(static_cast<DWORD>(WSAESHUTDOWN), ::GetLastError());
  m_client->ReleasePacket(&late);
  m_client->Release();
  m_client = nullptr;
  EXPECT_EQ(1, record.destroyed);
}

// Release while the send thread is inside the hook: Release waits for
// OnPacketSent to return and destroys the hook only after that, and the hook
// is never called after its destruction (a second packet waits in the queue
// and is freed with it).
TEST_F(ClientTest, ReleaseWhileTheHookRunsDestroysItOnlyAfterItReturned) {
  HookRecord record;
  m_client->m_pSendHook = new GatedHook(m_client, &record);
  Connect();
  ASSERT_TRUE(m_client->Send(Filled(1, 1, "hooked")));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(record.entered, kWait));
  ASSERT_TRUE(m_client->Send(Filled(2, 2, "queued behind it")));
  // Nothing arrives in this test: the event comes only for the receive
  // side's end. It stays open while Release waits for the hook.
  const HANDLE ended = m_client->GetRecvEvent();
  HANDLE releaser = ::CreateThread(nullptr, 0, ReleaseClient, m_client, 0, nullptr);
  ASSERT_NE(nullptr, releaser);
  m_client = nullptr;
  // Release has asked the threads to end (the receive side has ended): a
  // Release that destroyed the hook first has done so by now.
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ended, kWait));
  EXPECT_EQ(0, record.destroyed) << "the hook was destroyed while OnPacketSent ran";
  ::SetEvent(record.go);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(releaser, kWait));
  ::CloseHandle(releaser);
  EXPECT_EQ(1, record.returned);
  EXPECT_EQ(1, record.destroyed);
  EXPECT_EQ(0, record.destroyedWhileInside);
  EXPECT_EQ(0, record.callsAfterDestruction);
}

// An idle client's threads sleep until asked: Stop wakes both, and both end.
TEST_F(ClientTest, StopOfAnIdleClientEndsBothThreads) {
  Connect();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), kWait));
  EXPECT_EQ(0, m_client->IsConnected());
}

struct Flood {
  CNetSocket* server;
  volatile LONG stop;
  int sent;
};

DWORD WINAPI SendUntilTold(void* parameter) {
  Flood& flood = *static_cast<Flood*>(parameter);
  while (!flood.stop) {
    if (!SendBytes(*flood.server,
                   Frame(static_cast<unsigned short>(flood.sent), 0, std::string(flood.sent % 300, 'f'))))
      break;
    ++flood.sent;
  }
  return 0;
}

// Stop while frames keep coming: the receive thread ends, and what it
// delivered is the stream's first frames, each whole, in order.
TEST_F(ClientTest, StopWhileFramesArriveDeliversWholeFramesInOrder) {
  Connect();
  Flood flood = {&m_server, 0, 0};
  HANDLE sender = ::CreateThread(nullptr, 0, SendUntilTold, &flood, 0, nullptr);
  ASSERT_NE(nullptr, sender);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(m_client->GetRecvEvent(), kWait));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));
  ::InterlockedExchange(&flood.stop, 1);
  // The sender may be blocked on full buffers now that nobody reads.
  ::shutdown(NetTestAccess::Handle(m_server), SD_SEND);
  ::CancelIoEx(reinterpret_cast<HANDLE>(NetTestAccess::Handle(m_server)), nullptr);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(sender, kWait));
  ::CloseHandle(sender);
  int got = 0;
  while (IPacket* p = m_client->GetPacket()) {
    EXPECT_EQ(Frame(static_cast<unsigned short>(got), 0, std::string(got % 300, 'f')), FrameOf(p)) << "packet " << got;
    m_client->ReleasePacket(&p);
    ++got;
  }
  EXPECT_GT(got, 0);
  EXPECT_LE(got, flood.sent);
}

TEST_F(ClientTest, StopKeepsTheSocketAndTheReceivedPackets) {
  Connect();
  ASSERT_TRUE(SendBytes(m_server, Frame(4, 4, "before stop")));
  WaitDrained();
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), m_client->Stop(kWait));
  IPacket* p = m_client->GetPacket();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("before stop", std::string(p->GetBody(), p->GetBodyLength()));
  m_client->ReleasePacket(&p);
  // The connection is still open: the server sees neither data nor an end.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(NetTestAccess::Handle(m_server), &set);
  timeval none = {0, 0};
  EXPECT_EQ(0, ::select(0, &set, nullptr, nullptr, &none));
}

TEST_F(ClientTest, ReleaseFreesPacketsNobodyCollected) {
  Connect();  // a first client, so that the run's one-time allocations are behind us
  m_client->Release();
  m_client = nullptr;
  m_server.Close();

  std::string frames;
  for (int i = 0; i < 10; ++i) frames += Frame(1, static_cast<unsigned int>(i), "uncollected");
  const long before = LiveAllocations();
  CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
  ASSERT_TRUE(client->Start("127.0.0.1", m_listener.port()));
  CNetSocket server;
  ASSERT_TRUE(m_listener.Accept(&server));
  ASSERT_TRUE(SendBytes(server, frames));
  SOCKET s = ClientTestAccess::SocketHandle(*client);
  ASSERT_TRUE(WaitUntil([s] { return PendingBytes(s) == 0; }, kWait));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(kWait));  // every frame read is delivered
  EXPECT_GE(LiveAllocations() - before, 20);                          // ten packets, each an object and a frame
  client->Release();
  EXPECT_EQ(before, LiveAllocations());
}

// Release without Stop ends and joins both threads before freeing what they use.
TEST_F(ClientTest, ReleaseWithoutStopJoinsBothThreads) {
  Connect();
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    HANDLE source = i == 0 ? ClientTestAccess::SendThread(*m_client) : ClientTestAccess::RecvThread(*m_client);
    ASSERT_TRUE(
        ::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &threads[i], SYNCHRONIZE, FALSE, 0));
  }
  m_client->Release();
  m_client = nullptr;
  // Gone moments after Release, which returns once they have left the client.
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForMultipleObjects(2, threads, TRUE, kWait));
  ::CloseHandle(threads[0]);
  ::CloseHandle(threads[1]);
  EXPECT_EQ("", ReadToEnd(m_server, kWait));  // and the connection is closed
}

// A server that never reads: the send thread blocks in send once the socket
// buffers are full. Release still returns, having ended that send.
TEST_F(ClientTest, ReleaseEndsASendBlockedOnAServerThatNeverReads) {
  Connect();
  const std::string body(4088, 'f');
  for (int i = 0; i < 8192; ++i) m_client->Send(Filled(1, 0, body));  // 32 MiB
  // Wait until the server side has stopped taking bytes in: the buffers are full.
  unsigned long last = ~0ul;
  ASSERT_TRUE(WaitUntil(
      [&] {
        unsigned long now = PendingBytes(NetTestAccess::Handle(m_server));
        bool settled = now == last && now > 0;
        last = now;
        if (!settled) ::Sleep(20);
        return settled;
      },
      kWait));
  ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(ClientTestAccess::SendThread(*m_client), 0));
  HANDLE releaser = ::CreateThread(nullptr, 0, ReleaseClient, m_client, 0, nullptr);
  m_client = nullptr;
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(releaser, kWait));
  ::CloseHandle(releaser);
}

}  // namespace
