// What the send and receive workers share: one thread, the running flag that
// asks it to end, and the event that says it has ended. The flag is true from
// construction until a stop is asked; the thread reads it. Each worker's
// RequestStop lowers the flag and wakes its thread from every place it sleeps
// (the send queue's wait, a pending read or write, the receive side's pause,
// a wait for memory: each waits on the worker's stop event or the queue's
// wake too), so a stop is seen at once, never by polling.
//
// A thread's end is its done event, not its handle: the thread's routine
// copies the event and its module reference into locals first, runs the
// worker, sets the event as its last act on anything of the client, and
// then leaves through FreeLibraryAndExitThread with the reference it was
// started with. So once the event is set the thread runs none of the
// client's code and touches none of its memory, and the library stays
// loaded until the thread has truly gone, whatever the host does once Stop
// has returned (Release the client, unload the DLL). Waiting for an event is
// much cheaper than for a thread's handle under Wine.
#pragma once

#include "util/platform.h"

#include <atomic>

#include "sync/handles.h"
#include "util/unique_handle.h"

class CWorker {
 public:
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Whether the thread was created (it may have ended since).
  bool Started() const { return static_cast<bool>(m_thread); }
  // The thread's handle, owned by the worker: for tests.
  HANDLE ThreadHandle() const { return m_thread.Get(); }
  // Set once the thread has left all of the client's code (see above).
  HANDLE DoneEvent() const { return m_done.GetHandle(); }

 protected:
  // What a worker's thread keeps of the worker for its way out.
  struct ThreadExit {
    HANDLE done;
    HMODULE module;
  };

  CWorker() : m_running(true), m_module(nullptr) {}
  // The thread must have ended (CKorvane waits for its done event first).
  ~CWorker() = default;
  // Runs `routine` with `argument`, at once, on a stack of `stackReserve`
  // bytes reserved; 0 for the process's default (the host executable's).
  // The routine starts with TakeExit() and ends with Exit(): see above.
  bool StartThread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stackReserve);
  // On the worker's thread, first: the done event and the module reference.
  ThreadExit TakeExit() const { return {m_done.GetHandle(), m_module}; }
  // On the worker's thread, last: never returns.
  [[noreturn]] static void Exit(const ThreadExit& exit);

  // Release: what the asking thread did before is seen by the worker's thread
  // once it sees the flag down.
  void LowerRunning() { m_running.store(false, std::memory_order_release); }
  bool Running() const { return m_running.load(std::memory_order_acquire); }

  std::atomic<bool> m_running;

 private:
  CEventHandle m_done;  // manual reset; made by StartThread
  HMODULE m_module;     // the thread's reference on the library, given back as it exits
  CHandle m_thread;     // null until started
};
