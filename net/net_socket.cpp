#include "net/net_socket.h"

#include <cstring>

#include "net/socket_calls.h"
#include "util/fatal_message.h"

// Entries match the struct's fields by position. Replacing one redirects the calls made through
// this table; accept, recv, bind, listen and getsockname are called directly.
SocketCalls g_socketCalls = {::send,
                             ::WSASend,
                             ::WSARecv,
                             ::WSAGetOverlappedResult,
                             ::WSAWaitForMultipleEvents,
                             ::CancelIoEx,
                             ::WSASocketA,
                             ::connect,
                             ::shutdown,
                             ::closesocket};

namespace {

// "A wrong enumeration value was used when creating the socket" (code page 936).
const char kWrongSocketKind[] =
    "\xb4\xb4\xbd\xa8\xcc\xd7\xbd\xd3\xd7\xd6\xca\xb1\xa3\xac\xca\xb9\xd3\xc3\xc1\xcb"
    "\xb4\xed\xce\xf3\xb5\xc4\xc3\xb6\xbe\xd9\xc0\xe0\xd0\xcd";

// A kind other than NSK_TCP gets a UDP socket, so Create rejects unknown values first. The
// overlapped flag is what lets StartRead pass a WSAOVERLAPPED.
SOCKET NewSocket(NetSocketKind kind) {
  if (kind == NSK_TCP)
    return g_socketCalls.wsaSocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  return g_socketCalls.wsaSocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
}

// The result is closesocket's; WSAGetLastError still holds its error.
int ShutdownAndClose(SOCKET s) {
  // The result is ignored: shutdown fails on a socket that was never connected, and the handle
  // must be closed all the same.
  g_socketCalls.shutdown(s, SD_BOTH);
  return g_socketCalls.closeSocket(s);
}

}  // namespace

bool StartWinsock() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  // WSAStartup can succeed with a lower version than asked for. That success still counts as a
  // reference, so it is given back before failing.
  if (data.wVersion != MAKEWORD(2, 2)) {
    ::WSACleanup();
    return false;
  }
  return true;
}

bool StopWinsock() { return ::WSACleanup() == 0; }

namespace {

INIT_ONCE g_winsockHeld = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK TakeWinsockReference(PINIT_ONCE, PVOID, PVOID*) { return StartWinsock() ? TRUE : FALSE; }

}  // namespace

// A failed start leaves the once open, so a later call tries again.
bool HoldWinsock() { return ::InitOnceExecuteOnce(&g_winsockHeld, TakeWinsockReference, nullptr, nullptr) != FALSE; }

bool MakePeerAddress(const char* ip, unsigned short port, sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = ::htons(port);
  address->sin_addr.s_addr = ip ? ::inet_addr(ip) : INADDR_NONE;
  if (address->sin_addr.s_addr != INADDR_NONE) return true;
  ::WSASetLastError(WSAEADDRNOTAVAIL);
  return false;
}

CNetSocket::CNetSocket() : m_socket(0) { std::memset(&m_addr, 0, sizeof m_addr); }

SOCKET CNetSocket::Take() { return m_socket.exchange(0, std::memory_order_acq_rel); }

CNetSocket::~CNetSocket() {
  const SOCKET taken = Take();
  if (taken != 0) ShutdownAndClose(taken);
}

bool CNetSocket::Create(NetSocketKind kind) {
  if (kind != NSK_TCP && kind != NSK_UDP) {
    ShowFatalMessage(kWrongSocketKind);
    ::DebugBreak();
    return false;
  }
  SOCKET made = NewSocket(kind);
  if (made == INVALID_SOCKET && ::WSAGetLastError() == WSANOTINITIALISED) {
    // Winsock is started on first need; the library never cleans it up.
    if (!StartWinsock()) {
      m_socket.store(INVALID_SOCKET, std::memory_order_release);
      return false;
    }
    made = NewSocket(kind);
  }
  m_socket.store(made, std::memory_order_release);
  return made != INVALID_SOCKET;
}

int LastSocketError() { return ::WSAGetLastError(); }

std::string EndpointText(const sockaddr_in& address) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(PortOf(address));
}

unsigned short PortOf(const sockaddr_in& address) { return ::ntohs(address.sin_port); }

bool CNetSocket::ConnectStored() {
  return g_socketCalls.connect(Handle(), reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) != SOCKET_ERROR;
}

// Text that inet_addr cannot read would become a connect to the limited
// broadcast address (INADDR_NONE): it is refused without a connect, as that
// address itself is. ConnectTo takes any address as given.
bool CNetSocket::Connect(unsigned short port, const char* ip) {
  return MakePeerAddress(ip, port, &m_addr) && ConnectStored();
}

bool CNetSocket::ConnectTo(const sockaddr_in* addr) {
  std::memcpy(&m_addr, addr, sizeof m_addr);
  return ConnectStored();
}

bool CNetSocket::Bind(unsigned short port, const char* ip) {
  MakePeerAddress(ip, port, &m_addr);  // text that does not parse binds INADDR_NONE, which the system refuses
  return ::bind(Handle(), reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) != SOCKET_ERROR;
}

bool CNetSocket::Listen(int backlog) { return ::listen(Handle(), backlog) != SOCKET_ERROR; }

bool CNetSocket::Accept(CNetSocket* client) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  int length = sizeof address;
  SOCKET accepted = ::accept(Handle(), reinterpret_cast<sockaddr*>(&address), &length);
  client->m_socket.store(accepted, std::memory_order_release);
  std::memcpy(&client->m_addr, &address, sizeof address);
  return accepted != INVALID_SOCKET;
}

void CNetSocket::Attach(SOCKET socket, const sockaddr_in* addr) {
  m_socket.store(socket, std::memory_order_release);
  std::memcpy(&m_addr, addr, sizeof m_addr);
}

bool CNetSocket::Close() {
  const SOCKET taken = Take();
  if (taken == 0) return true;
  return ShutdownAndClose(taken) != SOCKET_ERROR;
}

int CNetSocket::Recv(char* buffer, int length, int flags) { return ::recv(Handle(), buffer, length, flags); }

int CNetSocket::SendAll(const char* data, unsigned int length, int flags) {
  unsigned int written = 0;
  do {
    int sent = g_socketCalls.send(Handle(), data + written, static_cast<int>(length - written), flags);
    if (sent <= 0) break;
    written += static_cast<unsigned int>(sent);
  } while (written < length);
  return static_cast<int>(written);
}

bool CNetSocket::ShutdownSend() { return g_socketCalls.shutdown(Handle(), SD_SEND) != SOCKET_ERROR; }

bool CNetSocket::GetLocalAddress(sockaddr_in* address) const {
  int length = sizeof *address;
  return ::getsockname(Handle(), reinterpret_cast<sockaddr*>(address), &length) != SOCKET_ERROR;
}
