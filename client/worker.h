// What the send and receive workers share: one thread and the running flag
// that asks it to end. The flag is 1 from construction until a stop is asked,
// written with InterlockedExchange and read plainly by the thread. Each
// worker's RequestStop lowers the flag and wakes its thread from the one
// place it sleeps, so a stop is seen at once, never by polling.
#pragma once

#include "util/platform.h"

class CWorker {
 public:
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Waits up to timeoutMs for the thread; WAIT_FAILED at once when no thread
  // was created.
  DWORD Wait(DWORD timeoutMs) const { return ::WaitForSingleObject(m_hThread, timeoutMs); }
  // Whether the thread was created (it may have ended since).
  bool Started() const { return m_hThread != nullptr; }

  HANDLE m_hThread;  // null until started
  volatile LONG m_running;

 protected:
  CWorker() : m_hThread(nullptr), m_running(1) {}
  // Closes the thread handle; the thread must have ended (CKorvane joins it first).
  ~CWorker() {
    if (m_hThread) ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // Runs `routine` with `argument`, at once.
  bool StartThread(LPTHREAD_START_ROUTINE routine, void* argument) {
    m_hThread = ::CreateThread(nullptr, 0, routine, argument, 0, nullptr);
    return m_hThread != nullptr;
  }
  void LowerRunning() { ::InterlockedExchange(&m_running, 0); }
};
