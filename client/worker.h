// What the send and receive workers share: one thread and the running flag
// that asks it to end. The flag is true from construction until a stop is
// asked; the thread reads it. Each worker's RequestStop lowers the flag and
// wakes its thread from every place it sleeps (the send queue's wait, a
// pending read or write, the receive side's pause, a wait for memory: each
// waits on the worker's stop event or the queue's wake too), so a stop is
// seen at once, never by polling.
#pragma once

#include "util/platform.h"

#include <atomic>

#include "util/unique_handle.h"

class CWorker {
 public:
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Whether the thread was created (it may have ended since).
  bool Started() const { return static_cast<bool>(m_thread); }
  // The thread's handle, for joining it: owned by the worker.
  HANDLE ThreadHandle() const { return m_thread.Get(); }

 protected:
  CWorker() : m_running(true) {}
  // The thread must have ended (CKorvane joins it first); its handle is closed.
  ~CWorker() = default;
  // Runs `routine` with `argument`, at once, on a stack of `stackReserve`
  // bytes reserved; 0 for the process's default (the host executable's).
  bool StartThread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stackReserve) {
    const DWORD flags = stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    m_thread.Reset(::CreateThread(nullptr, stackReserve, routine, argument, flags, nullptr));
    return Started();
  }
  // Release: what the asking thread did before is seen by the worker's thread
  // once it sees the flag down.
  void LowerRunning() { m_running.store(false, std::memory_order_release); }
  bool Running() const { return m_running.load(std::memory_order_acquire); }

  std::atomic<bool> m_running;

 private:
  CHandle m_thread;  // null until started
};
