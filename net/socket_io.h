// CSocketIo: the overlapped reads and writes of one thread on one socket,
// from post to completion or cancellation, one at a time. It owns the
// WSAOVERLAPPED and its manual-reset event, and the rule that comes with them:
// the buffers and the structure stay untouched until the system has finished
// with them. A write cut short is cancelled and then waited for before the
// call returns. A read that a stop meets while it is pending is left pending
// instead (kLeftPending), so that the reader can report its end first and
// cancel it after (EndLeftRead); until then the read's buffer and this
// object are the system's. Otherwise no operation is ever pending between
// two calls.
//
// Each call waits, without a time-out, for its own completion or for the
// caller's `stop` event (manual reset, set once), whichever comes first: a
// thread blocked on a peer that never reads or never sends is let go by its
// stop alone, and an idle reader costs nothing while it waits. The system
// calls go through g_socketCalls (socket_calls.h).
#pragma once

#include "util/platform.h"

#include "net/net_socket.h"
#include "util/unique_handle.h"

class CSocketIo {
 public:
  CSocketIo();
  // Every operation has ended by then: nothing is pending on the event.
  ~CSocketIo() = default;
  CSocketIo(const CSocketIo&) = delete;
  CSocketIo& operator=(const CSocketIo&) = delete;

  // Makes the event; false when the system has none to give.
  bool Create();

  enum class Status {
    kDone,         // the operation finished: a read took `bytes` (at least 1), a write sent everything
    kEnd,          // a read found the stream ended by the peer: no bytes
    kStopped,      // `stop` was set while a write was pending, or another thread cancelled the operation
    kLeftPending,  // `stop` was set while a read was pending: it still is, until EndLeftRead
    kFailed,       // the operation or the wait failed; WSAGetLastError tells why
  };
  // `bytes`: what the operation moved, also when it was stopped or failed
  // part-way (a read's bytes are in the buffer and are the reader's to use).
  struct Result {
    Status status;
    DWORD bytes;
  };

  // One read of whatever the socket holds, up to `length` bytes.
  Result Read(CNetSocket& socket, char* buffer, unsigned int length, HANDLE stop);
  // After a read that returned kLeftPending: cancels it and waits until the
  // system has finished with it; what it brought meanwhile is dropped. The
  // socket must still be open.
  void EndLeftRead(CNetSocket& socket);
  // Sends the `count` buffers in order, each whole, continuing after a
  // partial send where it stopped, until all are sent (kDone) or a send is
  // stopped or fails. The buffers' entries are used up as the bytes go out.
  Result WriteAll(CNetSocket& socket, WSABUF* buffers, DWORD count, HANDLE stop);

 private:
  enum class OnStop { kCancel, kLeave };
  // The pending operation's end: waits for it or for `stop`; on a stop
  // (unless it is left) or a failed wait, cancels it and waits for the
  // cancel to land.
  Result Finish(SOCKET socket, HANDLE stop, OnStop onStop);
  // Cancels the pending operation; Land then waits for it.
  void Cancel(SOCKET socket);
  // The operation's result once it has finished or been cancelled, waited
  // for; `stopped`: cancelled for a stop.
  Result Land(SOCKET socket, bool stopped);

  WSAOVERLAPPED m_overlapped;
  CHandle m_event;
};
