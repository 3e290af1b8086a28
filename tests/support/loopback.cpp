#include "support/loopback.h"

#include "net/frame_codec.h"
#include "support/net_test_access.h"

LoopbackListener::LoopbackListener() {
  if (!m_listener.Create(NSK_TCP) || !m_listener.Bind(0, "127.0.0.1") || !m_listener.Listen(SOMAXCONN)) return;
  sockaddr_in bound = {};
  // Bound to port 0, the socket learns its real port only afterwards. On any failure m_port stays
  // 0, which ok() reports.
  if (m_listener.GetLocalAddress(&bound)) m_port = PortOf(bound);
}

bool SendBytes(CNetSocket& s, const std::string& bytes) {
  return s.SendAll(bytes.data(), static_cast<unsigned int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

namespace {
bool Readable(SOCKET s, ULONGLONG deadline) {
  for (;;) {
    ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    ULONGLONG left = deadline - now;
    // 1500 ms left becomes 1 s and 500000 microseconds.
    timeval wait = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    int ready = ::select(0, &set, nullptr, nullptr, &wait);
    if (ready != 0) return true;  // readable, closed or failed: recv tells
  }
}
}  // namespace

std::string ReadBytes(CNetSocket& s, size_t length, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  std::string out;
  char buffer[65536];
  while (out.size() < length && Readable(NetTestAccess::Handle(s), deadline)) {
    // Asking only for what is missing leaves later bytes in the socket for the next read.
    size_t want = length - out.size();
    int got = s.Recv(buffer, static_cast<int>(want < sizeof buffer ? want : sizeof buffer), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

std::string ReadToEnd(CNetSocket& s, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  std::string out;
  char buffer[65536];
  while (Readable(NetTestAccess::Handle(s), deadline)) {
    int got = s.Recv(buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

void ResetConnection(CNetSocket& s) {
  // The wrapper gives up the handle first because it is closed directly below. Linger on with a
  // zero timeout makes that close drop unsent data and reset the connection.
  const SOCKET handle = NetTestAccess::Release(s);
  linger option = {1, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
  ::closesocket(handle);
}

unsigned long PendingBytes(SOCKET s) {
  u_long pending = 0;
  // A failed query gives the largest value, so it cannot pass for 0, an empty queue.
  if (::ioctlsocket(s, FIONREAD, &pending) != 0) return ~0ul;
  return pending;
}

std::string Header(unsigned short bodyLength, unsigned short tag, unsigned int param) {
  char header[PACKET_HEADER_SIZE];
  EncodeFrameHeader(PacketHeader{bodyLength, tag, param}, header);
  return std::string(header, sizeof header);
}

std::string Frame(unsigned short tag, unsigned int param, const std::string& body) {
  // The length field has 16 bits, so a body over 65535 bytes does not fit.
  return Header(static_cast<unsigned short>(body.size()), tag, param) + body;
}

void SetNoDelay(CNetSocket& s) {
  BOOL on = TRUE;
  ::setsockopt(NetTestAccess::Handle(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool PeerEnded(CNetSocket& s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(NetTestAccess::Handle(s), &set);
  timeval none = {0, 0};
  if (::select(0, &set, nullptr, nullptr, &none) != 1) return false;  // nothing, not even an end, to read
  char byte;
  // Peeking leaves the byte for a later read. An orderly close gives 0 and a reset a negative
  // result, while unread data gives 1.
  return ::recv(NetTestAccess::Handle(s), &byte, 1, MSG_PEEK) <= 0;
}

CReadInBackground::CReadInBackground(CNetSocket& s, size_t length, DWORD timeoutMs)
    : m_socket(s), m_length(length), m_timeoutMs(timeoutMs) {
  m_thread = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

CReadInBackground::~CReadInBackground() {
  if (!m_thread) return;
  ::WaitForSingleObject(m_thread, INFINITE);  // it ends within its own time-out
  ::CloseHandle(m_thread);
}

DWORD WINAPI CReadInBackground::Run(void* self) {
  CReadInBackground& r = *static_cast<CReadInBackground*>(self);
  r.m_got = ReadBytes(r.m_socket, r.m_length, r.m_timeoutMs);
  return 0;
}

bool CReadInBackground::Wait(DWORD timeoutMs, std::string* got) {
  if (!m_thread || ::WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0) return false;
  ::CloseHandle(m_thread);
  m_thread = nullptr;
  *got = m_got;
  return true;
}
