// What the send and receive workers share: the owning client, one thread and
// the running flag that asks it to end. The flag is 1 from construction until
// Stop, written with InterlockedExchange and read plainly by the thread, which
// looks at it between waits.
#pragma once

#include "util/platform.h"

class CKorvane;

class CWorker {
 public:
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Lowers the running flag and waits up to timeoutMs for the thread;
  // WAIT_FAILED at once when no thread was created.
  DWORD Stop(DWORD timeoutMs) {
    ::InterlockedExchange(&m_running, 0);
    return ::WaitForSingleObject(m_hThread, timeoutMs);
  }

  CKorvane* const m_pOwner;  // not owned
  HANDLE m_hThread;          // null until started
  volatile LONG m_running;

 protected:
  explicit CWorker(CKorvane* owner) : m_pOwner(owner), m_hThread(nullptr), m_running(1) {}
  // Closes the thread handle; the thread must have ended (CKorvane joins it first).
  ~CWorker() {
    if (m_hThread) ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // Runs `routine` with the worker as its argument, at once.
  bool StartThread(LPTHREAD_START_ROUTINE routine) {
    m_hThread = ::CreateThread(nullptr, 0, routine, this, 0, nullptr);
    return m_hThread != nullptr;
  }
};
