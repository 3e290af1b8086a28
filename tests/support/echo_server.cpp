/*
 * Each connection sits in its own heap block, so the pointer its thread holds stays valid while
 * the vector grows. The thread echoes until a receive or send fails, adding to a counter read
 * through interlocked calls. The vector has no lock, so accepting, waiting and counting must not
 * overlap.
 */
#include "support/echo_server.h"
#include "support/net_test_access.h"

#include <string>

EchoServer::~EchoServer() {
  for (auto& c : m_connections) {
    // A running thread may be blocked on its socket, and the wait below has no limit. The
    // connection may be freed only after its thread ends.
    if (::WaitForSingleObject(c->thread, 0) == WAIT_TIMEOUT) {
      ::shutdown(NetTestAccess::Handle(c->socket), SD_BOTH);
      ::CancelIoEx(reinterpret_cast<HANDLE>(NetTestAccess::Handle(c->socket)), nullptr);
    }
    ::WaitForSingleObject(c->thread, INFINITE);
    ::CloseHandle(c->thread);
  }
}

bool EchoServer::AcceptOne() {
  auto connection = std::make_unique<Connection>();
  if (!m_listener.Accept(&connection->socket)) return false;
  SetNoDelay(connection->socket);  // answer each piece at once
  connection->thread = ::CreateThread(nullptr, 0, Echo, connection.get(), 0, nullptr);
  if (!connection->thread) return false;
  m_connections.push_back(std::move(connection));
  return true;
}

bool EchoServer::WaitAllEnded(DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (auto& c : m_connections) {
    const ULONGLONG now = ::GetTickCount64();
    // One deadline covers all threads: of 1000 ms, if the first takes 300, the second gets 700.
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(c->thread, left) != WAIT_OBJECT_0) return false;
  }
  return true;
}

LONGLONG EchoServer::BytesEchoed() const {
  LONGLONG total = 0;
  // Exchanging 0 for 0 leaves the value alone and reads all 64 bits atomically, even on x86.
  for (const auto& c : m_connections) total += ::InterlockedCompareExchange64(&c->echoed, 0, 0);
  return total;
}

DWORD WINAPI EchoServer::Echo(void* param) {
  auto* c = static_cast<Connection*>(param);
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const int got = c->socket.Recv(&buffer[0], static_cast<int>(buffer.size()), 0);
    if (got <= 0) return 0;
    if (c->socket.SendAll(buffer.data(), static_cast<unsigned int>(got), 0) != got) return 0;
    ::InterlockedExchangeAdd64(&c->echoed, got);
  }
}
