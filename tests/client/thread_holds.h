// Holds for a client's threads at points of the test's choosing, never by
// suspending a thread: a thread suspended at an arbitrary point may hold a
// lock the test needs next (the heap's, the loader's).
//   CSendHeld  the send thread, as it is about to take what is queued
//              (QueueStep::kConsumerTaking), so that the packets sent
//              meanwhile make one batch; a stop asked meanwhile is seen
//              before the take
//   CReadHeld  the receive thread, as it is about to post its next read on
//              the client's socket (g_socketCalls.wsaRecv), so that what the
//              server sends meanwhile gathers in the socket
//   CCancelHeld  a thread, as it is about to cancel an operation on the
//              socket (g_socketCalls.cancelIoEx): the receive thread, after
//              a stop met its read pending, once it has left the client
// Each holds its thread once: the first time the thread gets there after the
// hold was made. Let() (or the destructor) lets it go and returns once it has
// left the hold; Let() on a hold no thread came to disarms it. One hold of
// each kind at a time; the state is static and lives as long as the process.
#pragma once

#include "util/platform.h"

#include "client/client.h"
#include "client/client_test_access.h"
#include "client/queue_steps.h"
#include "net/socket_calls.h"
#include "support/scoped_override.h"

namespace holds {

// One hold. Let returns only once a thread that came to the hold has left
// it, so the next Arm never resets the events under a thread still on its
// way out.
struct Gate {
  enum : LONG { kIdle, kArmed, kHolding };
  HANDLE reached = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE left = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  volatile LONG state = kIdle;

  void Arm() {
    ::ResetEvent(reached);
    ::InterlockedExchange(&state, kArmed);
  }
  // On the held thread: the first arrival after Arm waits for Let.
  void Arrive() {
    if (::InterlockedCompareExchange(&state, kHolding, kArmed) != kArmed) return;
    ::SetEvent(reached);
    ::WaitForSingleObject(go, INFINITE);
    ::SetEvent(left);
  }
  bool WaitReached(DWORD timeoutMs) const { return ::WaitForSingleObject(reached, timeoutMs) == WAIT_OBJECT_0; }
  // Lets go the thread that came to the hold, and waits until it has left;
  // disarms a hold nobody came to; nothing once let go.
  void Let() {
    if (::InterlockedExchange(&state, kIdle) != kHolding) return;
    ::SetEvent(go);
    ::WaitForSingleObject(left, INFINITE);
  }
};

}  // namespace holds

class CSendHeld {
 public:
  explicit CSendHeld(const CKorvane& client) : m_hook(g_queueStepHook, Armed(client)) {}
  ~CSendHeld() { Let(); }
  CSendHeld(const CSendHeld&) = delete;
  CSendHeld& operator=(const CSendHeld&) = delete;

  // Whether the thread has come to the hold (and waits there) within timeoutMs.
  bool WaitReached(DWORD timeoutMs) const { return Gate().WaitReached(timeoutMs); }
  void Let() { Gate().Let(); }

 private:
  static holds::Gate& Gate() {
    static holds::Gate gate;
    return gate;
  }
  // Arms the hold for `client`'s send queue; the hook to install.
  static decltype(g_queueStepHook) Armed(const CKorvane& client) {
    s_queue = &ClientTestAccess::SendQueue(client);
    Gate().Arm();
    return OnStep;
  }
  static void OnStep(const CPacketQueue* queue, QueueStep step) {
    if (step == QueueStep::kConsumerTaking && queue == s_queue) Gate().Arrive();
  }
  static inline const CPacketQueue* s_queue = nullptr;
  CScopedOverride<decltype(g_queueStepHook)> m_hook;  // last: restored first, after the hold is let go
};

class CReadHeld {
 public:
  explicit CReadHeld(CKorvane& client) : m_recv(g_socketCalls.wsaRecv, Armed(client)) {}
  ~CReadHeld() { Let(); }
  CReadHeld(const CReadHeld&) = delete;
  CReadHeld& operator=(const CReadHeld&) = delete;

  bool WaitReached(DWORD timeoutMs) const { return Gate().WaitReached(timeoutMs); }
  void Let() { Gate().Let(); }

 private:
  using RecvCall = decltype(SocketCalls::wsaRecv);
  static holds::Gate& Gate() {
    static holds::Gate gate;
    return gate;
  }
  // Ready before the entry is replaced: the thread may call it at once.
  static RecvCall Armed(CKorvane& client) {
    s_recv = g_socketCalls.wsaRecv;
    s_socket = ClientTestAccess::SocketHandle(client);
    Gate().Arm();
    return Recv;
  }
  static int WSAAPI Recv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD got, LPDWORD flags,
                         LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (s == s_socket) Gate().Arrive();
    return s_recv(s, buffers, count, got, flags, overlapped, routine);
  }
  static inline SOCKET s_socket = INVALID_SOCKET;
  static inline RecvCall s_recv = nullptr;
  CScopedOverride<RecvCall> m_recv;
};

// Tells when a thread waits for a pending socket operation: it sets `seen`
// each time the thread enters the wait of CSocketIo (g_socketCalls'
// wsaWaitForMultipleEvents), which is called only once a read or a write
// is under way and has not finished: a write then waits for a server that
// does not read, a read for one that does not send.
class CSocketWaitSeen {
 public:
  explicit CSocketWaitSeen(HANDLE thread) : m_wait(g_socketCalls.wsaWaitForMultipleEvents, Watching(thread)) {}
  CSocketWaitSeen(const CSocketWaitSeen&) = delete;
  CSocketWaitSeen& operator=(const CSocketWaitSeen&) = delete;

  bool WaitSeen(DWORD timeoutMs) const { return ::WaitForSingleObject(Seen(), timeoutMs) == WAIT_OBJECT_0; }
  // Whether the thread is in the wait right now, and how many times it
  // entered it so far.
  bool InWait() const { return s_inWait != 0; }
  LONG Entries() const { return s_entries; }

 private:
  using WaitCall = decltype(SocketCalls::wsaWaitForMultipleEvents);
  // Ready before the entry is replaced: the thread may call it at once.
  static WaitCall Watching(HANDLE thread) {
    s_wait = g_socketCalls.wsaWaitForMultipleEvents;
    s_threadId = ::GetThreadId(thread);
    ::ResetEvent(Seen());
    return Wait;
  }
  static HANDLE Seen() {
    static const HANDLE seen = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return seen;
  }
  static DWORD WSAAPI Wait(DWORD count, const WSAEVENT* events, BOOL all, DWORD timeoutMs, BOOL alertable) {
    if (::GetCurrentThreadId() != s_threadId) return s_wait(count, events, all, timeoutMs, alertable);
    ::InterlockedExchange(&s_inWait, 1);
    ::InterlockedIncrement(&s_entries);
    ::SetEvent(Seen());
    const DWORD result = s_wait(count, events, all, timeoutMs, alertable);
    ::InterlockedExchange(&s_inWait, 0);
    return result;
  }
  static inline volatile LONG s_inWait = 0;
  static inline volatile LONG s_entries = 0;
  static inline DWORD s_threadId = 0;
  static inline WaitCall s_wait = nullptr;
  CScopedOverride<WaitCall> m_wait;
};

class CCancelHeld {
 public:
  explicit CCancelHeld(HANDLE thread) : m_cancel(g_socketCalls.cancelIoEx, Armed(thread)) {}
  ~CCancelHeld() { Let(); }
  CCancelHeld(const CCancelHeld&) = delete;
  CCancelHeld& operator=(const CCancelHeld&) = delete;

  bool WaitReached(DWORD timeoutMs) const { return Gate().WaitReached(timeoutMs); }
  void Let() { Gate().Let(); }

 private:
  using CancelCall = decltype(SocketCalls::cancelIoEx);
  static holds::Gate& Gate() {
    static holds::Gate gate;
    return gate;
  }
  // Ready before the entry is replaced: the thread may call it at once.
  static CancelCall Armed(HANDLE thread) {
    s_cancel = g_socketCalls.cancelIoEx;
    s_threadId = ::GetThreadId(thread);
    Gate().Arm();
    return Cancel;
  }
  static BOOL WINAPI Cancel(HANDLE handle, LPOVERLAPPED overlapped) {
    if (::GetCurrentThreadId() == s_threadId) Gate().Arrive();
    return s_cancel(handle, overlapped);
  }
  static inline DWORD s_threadId = 0;
  static inline CancelCall s_cancel = nullptr;
  CScopedOverride<CancelCall> m_cancel;
};
