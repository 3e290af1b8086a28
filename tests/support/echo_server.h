// An in-process echo server for load and long-run tests: it listens on a
// loopback port, and every connection it accepts is served by a thread of its
// own that writes back every byte the client sends, until the client closes.
// Echoing bytes rather than frames keeps the server out of the framing: what
// comes back is exactly what the client wrote.
#pragma once

#include "util/platform.h"

#include <memory>
#include <vector>

#include "support/loopback.h"

class EchoServer {
 public:
  EchoServer() = default;
  // Ends the connections still served (shutdown, then their pending I/O is
  // cancelled) and joins their threads.
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  bool ok() const { return m_listener.ok(); }
  unsigned short port() const { return m_listener.port(); }
  // Accepts one connection (blocking; a client's connect completes in the
  // backlog before this) and starts echoing it.
  bool AcceptOne();
  // Waits up to timeoutMs for every connection's thread to end.
  bool WaitAllEnded(DWORD timeoutMs);
  // Bytes echoed over all connections so far.
  LONGLONG BytesEchoed() const;

 private:
  struct Connection {
    CNetSocket socket;
    HANDLE thread = nullptr;
    volatile LONGLONG echoed = 0;
  };
  static DWORD WINAPI Echo(void* connection);

  LoopbackListener m_listener;
  std::vector<std::unique_ptr<Connection>> m_connections;
};
