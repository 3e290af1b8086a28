#include "net/socket_io.h"

#include "net/socket_calls.h"

CSocketIo::CSocketIo() : m_overlapped() {}

bool CSocketIo::Create() {
  m_event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  m_overlapped.hEvent = m_event.Get();
  return static_cast<bool>(m_event);
}

CSocketIo::Result CSocketIo::Read(CNetSocket& socket, char* buffer, unsigned int length, HANDLE stop) {
  const SOCKET s = socket.Handle();
  WSABUF space = {length, buffer};
  DWORD got = 0;
  DWORD flags = 0;
  Result result;
  if (g_socketCalls.wsaRecv(s, &space, 1, &got, &flags, &m_overlapped, nullptr) == 0)
    result = {Status::kDone, got};
  else if (::WSAGetLastError() == WSA_IO_PENDING)
    result = Finish(s, stop, OnStop::kLeave);
  else
    return {Status::kFailed, 0};
  // A read that finished with nothing found the stream's end.
  if (result.status == Status::kDone && result.bytes == 0) result.status = Status::kEnd;
  return result;
}

CSocketIo::Result CSocketIo::WriteAll(CNetSocket& socket, WSABUF* buffers, DWORD count, HANDLE stop) {
  const SOCKET s = socket.Handle();
  Result total = {Status::kDone, 0};
  while (count > 0) {
    Result step = {Status::kDone, 0};
    if (g_socketCalls.wsaSend(s, buffers, count, &step.bytes, 0, &m_overlapped, nullptr) != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING) return {Status::kFailed, total.bytes};
      step = Finish(s, stop, OnStop::kCancel);
    }
    total.bytes += step.bytes;
    if (step.status != Status::kDone) return {step.status, total.bytes};
    if (step.bytes == 0) return {Status::kFailed, total.bytes};  // a send that moves nothing never will
    DWORD sent = step.bytes;
    while (count > 0 && sent >= buffers->len) {
      sent -= buffers->len;
      ++buffers;
      --count;
    }
    if (count > 0) {
      buffers->buf += sent;
      buffers->len -= sent;
    }
  }
  return total;
}

void CSocketIo::EndLeftRead(CNetSocket& socket) {
  const SOCKET s = socket.Handle();
  Cancel(s);
  Land(s, true);
}

// An operation cancelled by another thread ends as stopped too: the library
// cancels only to stop. A cancel that comes after the operation finished
// changes nothing: the result is then the operation's own (kDone with its
// bytes), and the caller sees the stop through its own flag.
CSocketIo::Result CSocketIo::Finish(SOCKET s, HANDLE stop, OnStop onStop) {
  const WSAEVENT events[2] = {m_overlapped.hEvent, stop};
  const DWORD waited = g_socketCalls.wsaWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
  const bool stopped = waited == WSA_WAIT_EVENT_0 + 1;
  if (stopped && onStop == OnStop::kLeave) return {Status::kLeftPending, 0};
  if (waited != WSA_WAIT_EVENT_0) Cancel(s);
  return Land(s, stopped);
}

void CSocketIo::Cancel(SOCKET s) {
  // A socket is a kernel handle to CancelIoEx, which takes it as one.
  g_socketCalls.cancelIoEx(reinterpret_cast<HANDLE>(s), &m_overlapped);  // NOLINT(performance-no-int-to-ptr)
}

CSocketIo::Result CSocketIo::Land(SOCKET s, bool stopped) {
  DWORD bytes = 0;
  DWORD flags = 0;
  if (g_socketCalls.wsaGetOverlappedResult(s, &m_overlapped, &bytes, TRUE, &flags)) return {Status::kDone, bytes};
  if (stopped || ::WSAGetLastError() == WSA_OPERATION_ABORTED) return {Status::kStopped, bytes};
  return {Status::kFailed, bytes};
}
