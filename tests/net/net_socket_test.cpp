#include "net/net_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/socket_calls.h"
#include "support/loopback.h"
#include "support/net_test_access.h"
#include "support/scoped_override.h"
#include "support/win_ui.h"
#include "util/unique_handle.h"

namespace {

// True when this process has not started Winsock yet. CTest runs every test
// in a process of its own, so this holds at the start of each test there.
bool WinsockNeverStarted() {
  const CSocketHandle probe(::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
  return !probe && ::WSAGetLastError() == WSANOTINITIALISED;
}

int SocketType(SOCKET s) {
  int type = 0;
  int length = sizeof type;
  ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length);
  return type;
}

TEST(NetSocket, CreateStartsWinsockOnFirstNeed) {
  if (!WinsockNeverStarted()) GTEST_SKIP() << "Winsock was already started in this process";
  CNetSocket s;
  ASSERT_TRUE(s.Create(NSK_TCP));
  EXPECT_NE(INVALID_SOCKET, NetTestAccess::Handle(s));
  EXPECT_EQ(SOCK_STREAM, SocketType(NetTestAccess::Handle(s)));
  EXPECT_FALSE(WinsockNeverStarted());
}

struct FailingSocket {
  static int calls;
  static SOCKET WSAAPI Create(int, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD) {
    ++calls;
    ::WSASetLastError(WSAEMFILE);
    return INVALID_SOCKET;
  }
};
int FailingSocket::calls;

// A creation failure other than "not started" is reported without starting Winsock.
TEST(NetSocket, OtherCreateFailureDoesNotStartWinsock) {
  if (!WinsockNeverStarted()) GTEST_SKIP() << "Winsock was already started in this process";
  FailingSocket::calls = 0;
  {
    CScopedOverride failing(g_socketCalls.wsaSocketA, FailingSocket::Create);
    CNetSocket s;
    EXPECT_FALSE(s.Create(NSK_TCP));
  }
  EXPECT_EQ(1, FailingSocket::calls);
  EXPECT_TRUE(WinsockNeverStarted());
}

TEST(NetSocket, CreateUdp) {
  CNetSocket s;
  ASSERT_TRUE(s.Create(NSK_UDP));
  EXPECT_EQ(SOCK_DGRAM, SocketType(NetTestAccess::Handle(s)));
}

TEST(NetSocket, UnknownKindShowsTheMessageAndBreaks) {
  if (!HaveDisplay()) GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
  BreakpointCatcher breaks;
  MessageBoxCloser closer;
  CNetSocket s;
  EXPECT_FALSE(s.Create(static_cast<NetSocketKind>(3)));
  ASSERT_TRUE(closer.WaitForBoxes(1, 10000));
  const std::vector<std::string> texts = closer.Texts();
  ASSERT_EQ(1u, texts.size());
  // "A wrong enumeration value was used when creating the socket", code page 936.
  EXPECT_EQ(
      "\xb4\xb4\xbd\xa8\xcc\xd7\xbd\xd3\xd7\xd6\xca\xb1\xa3\xac\xca\xb9\xd3\xc3\xc1\xcb"
      "\xb4\xed\xce\xf3\xb5\xc4\xc3\xb6\xbe\xd9\xc0\xe0\xd0\xcd",
      texts[0]);
  EXPECT_EQ(1, breaks.Count());
  EXPECT_EQ(0u, NetTestAccess::Handle(s));  // no socket was made
}

struct CountedConnect {
  static int calls;
  static int WSAAPI Connect(SOCKET s, const sockaddr* address, int length) {
    ++calls;
    return ::connect(s, address, length);
  }
};
int CountedConnect::calls;

// Text inet_addr cannot read would be a connect to INADDR_NONE, the limited
// broadcast address: refused without a connect, the address filled as read.
TEST(NetSocket, ConnectToUnparsableAddressFailsWithoutConnecting) {
  CNetSocket s;
  ASSERT_TRUE(s.Create(NSK_TCP));
  CountedConnect::calls = 0;
  bool connected;
  int error;
  {
    CScopedOverride counted(g_socketCalls.connect, CountedConnect::Connect);
    connected = s.Connect(80, "300.1.2.3");
    error = ::WSAGetLastError();
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(WSAEADDRNOTAVAIL, error);
  EXPECT_EQ(0, CountedConnect::calls);
  EXPECT_EQ(INADDR_NONE, s.GetAddress().sin_addr.s_addr);
  EXPECT_EQ(AF_INET, s.GetAddress().sin_family);
  EXPECT_EQ(::htons(80), s.GetAddress().sin_port);
}

// A socket made and connected with the system's own calls, attached: the
// wrapper uses it, keeps the address given, and closes it.
TEST(NetSocket, AttachedSocketIsTheWrappersToUseAndToClose) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(listener.port());
  to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  const SOCKET raw = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  ASSERT_NE(INVALID_SOCKET, raw);
  ASSERT_EQ(0, ::connect(raw, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  CNetSocket server;
  ASSERT_TRUE(listener.Accept(&server));
  {
    CNetSocket attached;
    attached.Attach(raw, &to);
    EXPECT_EQ(raw, NetTestAccess::Handle(attached));
    EXPECT_EQ(0, std::memcmp(&to, &attached.GetAddress(), sizeof to));
    ASSERT_EQ(8, attached.SendAll("attached", 8, 0));
    EXPECT_EQ("attached", ReadBytes(server, 8, 10000));
  }
  EXPECT_EQ(0, SocketType(raw));  // closed with the wrapper
  EXPECT_EQ(WSAENOTSOCK, ::WSAGetLastError());
  EXPECT_TRUE(PeerEnded(server));
}

// StopWinsock ends what StartWinsock began: balanced, the process's count is
// back to zero and a further stop is refused.
TEST(NetSocket, StopWinsockBalancesStartWinsock) {
  if (!WinsockNeverStarted()) GTEST_SKIP() << "Winsock was already started in this process";
  ASSERT_TRUE(StartWinsock());
  EXPECT_FALSE(WinsockNeverStarted());
  EXPECT_TRUE(StopWinsock());
  EXPECT_TRUE(WinsockNeverStarted());
  EXPECT_FALSE(StopWinsock());
  EXPECT_EQ(WSANOTINITIALISED, ::WSAGetLastError());
}

TEST(NetSocket, BindListenAcceptConnectAndExchange) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CNetSocket client;
  ASSERT_TRUE(client.Create(NSK_TCP));
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(listener.port());
  to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  ASSERT_TRUE(client.ConnectTo(&to));
  EXPECT_EQ(0, std::memcmp(&to, &client.GetAddress(), sizeof to));
  CNetSocket server;
  ASSERT_TRUE(listener.Accept(&server));
  EXPECT_EQ(::inet_addr("127.0.0.1"), server.GetAddress().sin_addr.s_addr);
  ASSERT_EQ(5, client.SendAll("hello", 5, 0));
  EXPECT_EQ("hello", ReadBytes(server, 5, 10000));
  char buffer[8];
  ASSERT_TRUE(SendBytes(server, "ok"));
  EXPECT_EQ(2, client.Recv(buffer, sizeof buffer, 0));
}

TEST(NetSocket, FailedAcceptStoresInvalidSocket) {
  CNetSocket notListening;
  ASSERT_TRUE(notListening.Create(NSK_TCP));
  CNetSocket other;
  EXPECT_FALSE(notListening.Accept(&other));
  EXPECT_EQ(INVALID_SOCKET, NetTestAccess::Handle(other));
}  // other's destructor shuts down and closes INVALID_SOCKET harmlessly

TEST(NetSocket, CloseAndDestructionCloseTheSocketOnce) {
  CNetSocket empty;
  EXPECT_TRUE(empty.Close());
  EXPECT_TRUE(empty.Close());

  CNetSocket s;
  ASSERT_TRUE(s.Create(NSK_TCP));
  SOCKET handle = NetTestAccess::Handle(s);
  EXPECT_TRUE(s.Close());
  EXPECT_EQ(0u, NetTestAccess::Handle(s));
  EXPECT_EQ(0, SocketType(handle));
  EXPECT_EQ(WSAENOTSOCK, ::WSAGetLastError());

  auto* owned = new CNetSocket;
  ASSERT_TRUE(owned->Create(NSK_TCP));
  handle = NetTestAccess::Handle(*owned);
  delete owned;
  EXPECT_EQ(0, SocketType(handle));
  EXPECT_EQ(WSAENOTSOCK, ::WSAGetLastError());
}

// A closesocket that records every handle it is given and closes it for real;
// its first caller is then held, still inside closesocket, until released.
struct HeldClose {
  static HANDLE held;     // set while the first caller is held
  static HANDLE release;  // lets the first caller return
  static volatile LONG calls;
  static SOCKET handles[4];  // the first four handles given
  static int WSAAPI Close(SOCKET s) {
    const LONG call = ::InterlockedIncrement(&calls);
    if (call <= 4) handles[call - 1] = s;
    const int result = ::closesocket(s);
    if (call == 1) {
      ::SetEvent(held);
      ::WaitForSingleObject(release, 30000);
    }
    return result;
  }
};
HANDLE HeldClose::held;
HANDLE HeldClose::release;
volatile LONG HeldClose::calls;
SOCKET HeldClose::handles[4];

struct CloseWork {
  CNetSocket* socket;
  bool result;
};

DWORD WINAPI CloseOnThread(void* parameter) {
  CloseWork& work = *static_cast<CloseWork*>(parameter);
  work.result = work.socket->Close();
  return 0;
}

// A Close on one thread is inside closesocket when a second Close, or the
// destructor, runs on another: the handle is closed once, by the first. In
// between, a new socket is made; the system may give it the value just freed,
// which a second closesocket would then close under its owner.
TEST(NetSocket, CloseRacingWithCloseOrDestructionClosesTheHandleOnce) {
  const struct {
    const char* name;
    std::function<void(std::optional<CNetSocket>&)> second;
  } rows[] = {
      {"Close", [](std::optional<CNetSocket>& s) { EXPECT_TRUE(s->Close()); }},
      {"destructor", [](std::optional<CNetSocket>& s) { s.reset(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeldClose::held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldClose::release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, HeldClose::held);
    ASSERT_NE(nullptr, HeldClose::release);
    HeldClose::calls = 0;
    std::optional<CNetSocket> s;
    s.emplace();
    ASSERT_TRUE(s->Create(NSK_TCP));
    const SOCKET handle = NetTestAccess::Handle(*s);
    CScopedOverride held(g_socketCalls.closeSocket, HeldClose::Close);

    CloseWork work = {&*s, false};
    HANDLE first = ::CreateThread(nullptr, 0, CloseOnThread, &work, 0, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(HeldClose::held, 30000)) << "the first Close is held";
    CNetSocket other;
    EXPECT_TRUE(other.Create(NSK_TCP));
    row.second(s);
    ::SetEvent(HeldClose::release);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(first, 30000)) << "watchdog";
    ::CloseHandle(first);
    held.Restore();

    EXPECT_TRUE(work.result);
    EXPECT_EQ(1, HeldClose::calls);
    EXPECT_EQ(handle, HeldClose::handles[0]);
    EXPECT_EQ(SOCK_STREAM, SocketType(NetTestAccess::Handle(other))) << "the new socket is still open";
    s.reset();
    ::CloseHandle(HeldClose::held);
    ::CloseHandle(HeldClose::release);
  }
}

// SendAll against a send that takes at most 30 bytes a call, failing on a
// chosen call.
struct SendScript {
  static int calls;
  static int failOn;  // 1-based call that fails; 0: none
  static int WSAAPI Send(SOCKET, const char*, int length, int) {
    ++calls;
    if (calls == failOn) return SOCKET_ERROR;
    return length < 30 ? length : 30;
  }
};
int SendScript::calls;
int SendScript::failOn;

TEST(NetSocket, SendAllCompletesPiecewiseAndStopsAtTheFirstFailure) {
  struct Row {
    unsigned int length;
    int failOn;
    int written;
    int calls;
  };
  const Row rows[] = {
      {100, 0, 100, 4},  // 30 + 30 + 30 + 10
      {100, 3, 60, 3},
      {100, 1, 0, 1},
      {0, 0, 0, 1},  // one call even for nothing
  };
  CScopedOverride scripted(g_socketCalls.send, SendScript::Send);
  const std::vector<char> data(100, 'd');
  CNetSocket s;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "length " << row.length << ", failing call " << row.failOn);
    SendScript::calls = 0;
    SendScript::failOn = row.failOn;
    EXPECT_EQ(row.written, s.SendAll(data.data(), row.length, 0));
    EXPECT_EQ(row.calls, SendScript::calls);
  }
}

}  // namespace
