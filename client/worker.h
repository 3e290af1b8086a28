// What the send and receive workers share: one thread each, the running flag
// that asks it to end, and the client's CWorkerSet: one stop event for every
// thread and the count of threads still in the client's code. The flag is
// true from construction until a stop is asked; the thread reads it. A stop
// lowers the flags, wakes the send queue and sets the stop event, once for
// all, and every place a thread sleeps (the send queue's wait, a pending
// read or write, the receive side's pause, a wait for memory) waits on the
// queue's wake or on that event too, so a stop is seen at once, never by
// polling.
//
// A thread's end is the set's count, not its handle: the thread's routine
// copies what it needs for its way out into locals first, runs the worker,
// gives back the packets it kept for reuse (packet_blocks::LeaveThread),
// takes itself off the count (the last one sets the set's done event), and
// then leaves through FreeLibraryAndExitThread with the module reference it
// was started with. So once the done event is set no thread runs the hook or
// changes anything the host sees, and the library stays loaded until each
// thread has truly gone, whatever the host does once Stop has returned
// (Release the client, unload the DLL). Waiting for one event is much
// cheaper than for threads' handles under Wine.
//
// One piece of work may follow the count, so that no Stop waits for a
// cancel (under Wine the dearest step of a stop): the receive thread,
// stopped while its read was pending, leaves the count first, and only then
// cancels that read and waits for it to land. It raises `readLeft` before it
// leaves the count and sets `readEnded` as its last touch of the client;
// Release waits for that event before it closes the socket or frees the
// read's buffer (CKorvane::EndThreads).
#pragma once

#include "util/platform.h"

#include <atomic>

#include "sync/handles.h"
#include "util/unique_handle.h"

// Owned by the client, made before any thread starts, outliving every worker.
struct CWorkerSet {
  bool Create() {
    return stop.Create(TRUE, FALSE, nullptr) && done.Create(TRUE, FALSE, nullptr) &&
           readEnded.Create(TRUE, FALSE, nullptr);
  }

  CEventHandle stop;                  // manual reset: set once, when the client's threads are asked to end
  CEventHandle done;                  // manual reset: set by the last thread to leave the client
  CEventHandle readEnded;             // manual reset: a read left pending at a stop has landed
  std::atomic<LONG> inside{0};        // threads started and not yet out of the client's code
  std::atomic<bool> readLeft{false};  // raised before the count falls: wait for readEnded
};

class CWorker {
 public:
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Whether the thread was created (it may have ended since).
  bool Started() const { return static_cast<bool>(m_thread); }
  // The thread's handle, owned by the worker: for tests.
  HANDLE ThreadHandle() const { return m_thread.Get(); }

 protected:
  // What a worker's thread keeps of the set and the worker for its way out.
  struct ThreadExit {
    std::atomic<LONG>* inside;
    HANDLE done;
    HMODULE module;
  };

  explicit CWorker(CWorkerSet& set) : m_running(true), m_set(set), m_module(nullptr) {}
  // The thread must have ended (CKorvane waits for its done event first).
  ~CWorker() = default;
  // Runs `routine` with `argument`, at once, on a stack of `stackReserve`
  // bytes reserved; 0 for the process's default (the host executable's).
  // The routine starts with TakeExit() and ends with Exit(): see above.
  bool StartThread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stackReserve);
  // On the worker's thread, first: the set's count and done event, the module reference.
  ThreadExit TakeExit() const { return {&m_set.inside, m_set.done.GetHandle(), m_module}; }
  // The event every sleep of the thread waits on besides its own.
  HANDLE StopEvent() const { return m_set.stop.GetHandle(); }
  // On the worker's thread, last: never returns. `afterLeaving`, when given,
  // runs with `context` once the thread is off the count (see above).
  [[noreturn]] static void Exit(const ThreadExit& exit, void (*afterLeaving)(void*) = nullptr, void* context = nullptr);
  // The set, for the receive worker's read left pending.
  CWorkerSet& Set() const { return m_set; }

  // Release: what the asking thread did before is seen by the worker's thread
  // once it sees the flag down.
  void LowerRunning() { m_running.store(false, std::memory_order_release); }
  bool Running() const { return m_running.load(std::memory_order_acquire); }

  std::atomic<bool> m_running;

 private:
  CWorkerSet& m_set;
  HMODULE m_module;  // the thread's reference on the library, given back as it exits
  CHandle m_thread;  // null until started
};
