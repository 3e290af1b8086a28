/*
 * Bounds the waits of the synchronization tests, so that a hang ends the process with a message.
 * Failed thread creation, overdue joins and failed event creation go to WatchdogExpired, which
 * does not return, so callers need no error path. The signal probes and joins wait through
 * WaitOne, while PollUntil tests a condition again and again against a tick deadline.
 */
#include "support/sync_test_support.h"

#include <cstdio>
#include <cstdlib>

namespace synctest {

void WatchdogExpired(const char* what) {
  std::fprintf(stderr, "WATCHDOG: %s did not happen within %lu ms (lost wake-up or deadlock)\n", what,
               static_cast<unsigned long>(kWatchdogMs));
  // TerminateProcess skips the C runtime's exit work, so buffered text must go out first.
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();  // not reached
}

bool WaitSignalled(HANDLE handle, DWORD timeoutMs) { return WaitOne(handle, timeoutMs) == WAIT_OBJECT_0; }

bool IsSignalled(HANDLE handle) { return WaitOne(handle, 0) == WAIT_OBJECT_0; }

bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    // Tested before the deadline, so a time-out of 0 still gives the condition one chance.
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    SleepFor(1);
  }
}

TestThread::TestThread(std::function<void()> body) : m_body(std::move(body)) {
  if (!m_thread.Create(&TestThread::Run, this, 0)) WatchdogExpired("CreateThread");
}

TestThread::~TestThread() {
  if (m_thread.GetHandle() != nullptr) Join();
}

void TestThread::Join() {
  if (m_thread.GetHandle() == nullptr) return;
  if (WaitOne(m_thread.GetHandle(), kWatchdogMs) != WAIT_OBJECT_0) WatchdogExpired("a test thread's end");
  m_thread.Close();
}

DWORD WINAPI TestThread::Run(void* self) {
  static_cast<TestThread*>(self)->m_body();
  return 0;
}

ManualEvent::ManualEvent(const char* name) {
  wchar_t wide[MAX_PATH] = {};
  if (name != nullptr) ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH - 1);
  if (!m_event.Create(TRUE, FALSE, name != nullptr ? wide : nullptr)) WatchdogExpired("CreateEvent");
}

std::string UniqueName(const char* prefix) {
  static volatile LONG counter = 0;
  char name[128];
  // With the prefix "gate" in process 1234, the first call gives "gate-1234-1" and the second
  // "gate-1234-2".
  std::snprintf(name, sizeof name, "%s-%lu-%ld", prefix, static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<long>(::InterlockedIncrement(&counter)));
  return name;
}

}  // namespace synctest
