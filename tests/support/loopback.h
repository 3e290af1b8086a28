// A scripted server end for loopback tests: a CNetSocket listening on
// 127.0.0.1 on a port the system picks. The test decides what the accepted
// connection sends and when it closes or resets.
#pragma once

#include "util/platform.h"

#include <string>

#include "net/net_socket.h"

class LoopbackListener {
 public:
  LoopbackListener();  // listens; ok() says whether it did
  bool ok() const { return m_port != 0; }
  unsigned short port() const { return m_port; }
  bool Accept(CNetSocket* connection) { return m_listener.Accept(connection); }

 private:
  CNetSocket m_listener;
  unsigned short m_port = 0;
};

// Sends all of `bytes` (false on a short write).
bool SendBytes(CNetSocket& s, const std::string& bytes);
// Reads exactly `length` bytes, or fewer if the peer closes or `timeoutMs`
// passes first.
std::string ReadBytes(CNetSocket& s, size_t length, DWORD timeoutMs);
// ReadBytes on a thread of its own, started at once, so that the test may
// send meanwhile; Wait joins it and gives what it read.
class CReadInBackground {
 public:
  CReadInBackground(CNetSocket& s, size_t length, DWORD timeoutMs);
  ~CReadInBackground();  // joins the thread if Wait was not called
  CReadInBackground(const CReadInBackground&) = delete;
  CReadInBackground& operator=(const CReadInBackground&) = delete;
  // Whether the read ended within `timeoutMs`; what it read in *got.
  bool Wait(DWORD timeoutMs, std::string* got);

 private:
  static DWORD WINAPI Run(void* self);
  CNetSocket& m_socket;
  size_t m_length;
  DWORD m_timeoutMs;
  std::string m_got;
  HANDLE m_thread;
};
// Reads until the peer closes (or `timeoutMs` passes); returns what came.
std::string ReadToEnd(CNetSocket& s, DWORD timeoutMs);
// Closes with a reset (linger 0) instead of an orderly close.
void ResetConnection(CNetSocket& s);
// Sends each piece written on `s` at once instead of holding it back to join
// the next one.
void SetNoDelay(CNetSocket& s);
// True when the peer of `s` has ended the connection (closed or reset) and
// nothing unread is left before the end: a read would not wait.
bool PeerEnded(CNetSocket& s);
// Bytes waiting unread on a socket (FIONREAD).
unsigned long PendingBytes(SOCKET s);
// Polls `done` until it returns true or `timeoutMs` passes.
template <class Pred>
bool WaitUntil(Pred done, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(1);
  }
}

// A frame's wire bytes.
std::string Frame(unsigned short tag, unsigned int param, const std::string& body);
std::string Header(unsigned short bodyLength, unsigned short tag, unsigned int param);
