// CNetSocket: owner of one IPv4 Windows Sockets 2 socket and of the address it
// was last bound, connected or accepted on, and the one way to the socket:
// every Winsock call of the library and the tools is made in this layer, the
// blocking ones here, the overlapped reads and writes that the client's
// threads wait on in CSocketIo (socket_io.h).
//
// Results are the system's: failures come back as false, a short count or the
// call's own value, and the error code stays with WSAGetLastError. The calls
// that tests must make fail go through g_socketCalls (socket_calls.h). The
// wrapper has no lock; one thread may read while another writes, as Winsock
// allows. The handle is held one way only, atomically: every call reads it
// with one load, and Close and destruction take it out with one exchange
// before they shut it down and close it. So of two closes that race (on two
// threads) one closes the handle and the other finds 0, a handle is never
// closed twice, nor its value used after the system has reused it, and a
// call racing a close sees the handle or 0, never a torn value. (That is why
// it is not a CUniqueHandle, which one thread changes at a time.)
#pragma once

#include "util/platform.h"

#include <atomic>
#include <string>

enum NetSocketKind {
  NSK_TCP = 1,  // stream socket, TCP
  NSK_UDP = 2,  // datagram socket, UDP
};

bool StartWinsock();  // WSAStartup for exactly version 2.2
// WSACleanup, for a program that started Winsock itself with StartWinsock and
// ends it; the client never calls it (its reference is the process's own).
bool StopWinsock();
// The library's own reference on Windows Sockets: StartWinsock once per
// process, on the first call that succeeds, never cleaned up. Taken by every
// client's Start, so that a host's own balanced WSAStartup/WSACleanup pair
// never drops the process's count to zero under a running client (Winsock
// would close its socket). True once the reference is held.
bool HoldWinsock();
// Fills `address` with AF_INET, `port` (host order) and the address
// inet_addr reads from the dotted text `ip`. False, with WSAGetLastError
// WSAEADDRNOTAVAIL, when that is INADDR_NONE: text inet_addr cannot read
// (null included) and the limited broadcast address 255.255.255.255, which
// inet_addr cannot tell apart and which is never a TCP peer. Every form
// inet_addr accepts is kept ("127.1" too).
bool MakePeerAddress(const char* ip, unsigned short port, sockaddr_in* address);
// The error of the calling thread's last failed socket call (WSAGetLastError).
int LastSocketError();
// "a.b.c.d:port" of an IPv4 address, port in host order.
std::string EndpointText(const sockaddr_in& address);
// The port of an address, in host order.
unsigned short PortOf(const sockaddr_in& address);

class CNetSocket {
 public:
  CNetSocket();
  // Shuts down and closes a socket it holds (INVALID_SOCKET too, which fails
  // harmlessly), taken out as Close does; results are ignored.
  virtual ~CNetSocket();
  CNetSocket(const CNetSocket&) = delete;
  CNetSocket& operator=(const CNetSocket&) = delete;

  // Creates the socket, starting Winsock first if this process never did. An
  // unknown kind is a programming error: a message box, a debugger break,
  // then false.
  bool Create(NetSocketKind kind);
  // Refuses (false, WSAEADDRNOTAVAIL, no connect made) an address that
  // MakePeerAddress refuses; m_addr is filled either way.
  bool Connect(unsigned short port, const char* ip);
  bool ConnectTo(const sockaddr_in* addr);
  bool Bind(unsigned short port, const char* ip);
  bool Listen(int backlog);
  // Stores the accepted handle and address into `client` whatever the outcome.
  bool Accept(CNetSocket* client);
  // Takes over a socket made elsewhere (a program's own accept, say) with its
  // address; the wrapper then closes it. A socket it already held is not
  // closed: attach only to an empty wrapper.
  void Attach(SOCKET socket, const sockaddr_in* addr);
  // Without a socket: true, calling nothing. Otherwise the wrapper lets go of
  // its handle at once and shuts it down and closes it; false when
  // closesocket fails.
  bool Close();
  int Recv(char* buffer, int length, int flags);
  // Sends until all `length` bytes are written or a send fails; returns the
  // bytes written, so a result below `length` is the only sign of failure.
  int SendAll(const char* data, unsigned int length, int flags);
  // Ends this side's sending, as the peer sees a close; reading goes on.
  bool ShutdownSend();

  // The address of the last bind, connect or accept, in network byte order;
  // all zero until then.
  const sockaddr_in& GetAddress() const { return m_addr; }
  // The address the socket is bound to (after Bind or Connect): the system's
  // choice of port where 0 was given. False when the system cannot tell.
  bool GetLocalAddress(sockaddr_in* address) const;

 private:
  friend struct NetTestAccess;  // tests: the raw handle, for the system's own calls on it
  friend class CSocketIo;       // the overlapped operations on the handle

  bool ConnectStored();
  SOCKET Handle() const { return m_socket.load(std::memory_order_acquire); }
  // The handle, now the caller's, leaving 0.
  SOCKET Take();

  std::atomic<SOCKET> m_socket;  // 0: no socket; INVALID_SOCKET after a failed create or accept
  sockaddr_in m_addr;            // network byte order; all zero until bound, connected or accepted
};

static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address");
static_assert(std::atomic<SOCKET>::is_always_lock_free, "a socket handle is exchanged in one instruction");
