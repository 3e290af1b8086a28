// Helpers shared by the synchronization tests: threads joined under a
// watchdog, bounded polls of a state, event probes, unique object names, a
// catcher for debugger breaks and a closer for the library's message boxes.
#pragma once

#include "sync/handles.h"

#include "support/win_ui.h"

#include <functional>
#include <string>
#include <vector>

namespace synctest {

// The longest any test waits for a thread or an event before it declares a
// lost wake-up or a deadlock.
const DWORD kWatchdogMs = 30000;

// Reports `what` and ends the process at once: threads that are stuck may
// still use objects on the test's stack, so the test cannot simply return.
[[noreturn]] void WatchdogExpired(const char* what);

// Waits on `handle` for at most the watchdog; true when it was signalled.
bool WaitSignalled(HANDLE handle, DWORD timeoutMs = kWatchdogMs);
// True when the event (or other object) is signalled now. On an auto-reset
// object this consumes the signal.
bool IsSignalled(HANDLE handle);

// Polls `done` until it holds or `timeoutMs` passes; true when it held.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs = kWatchdogMs);

// A thread running `body`. Join waits for it under the watchdog; destruction
// joins a thread that was not joined, and a thread that outlives the watchdog
// ends the process (see WatchdogExpired).
class TestThread {
 public:
  explicit TestThread(std::function<void()> body);
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  void Join();
  DWORD Id() const { return m_thread.GetThreadId(); }
  HANDLE Handle() const { return m_thread.GetHandle(); }

 private:
  static DWORD WINAPI Run(void* self);

  std::function<void()> m_body;
  CThreadHandle m_thread;
};

// A manual-reset event, unnamed unless a name is given.
class ManualEvent {
 public:
  explicit ManualEvent(const char* name = nullptr);
  void Set() { m_event.Set(); }
  void Reset() { m_event.Reset(); }
  bool Wait(DWORD timeoutMs = kWatchdogMs) const { return WaitSignalled(m_event.GetHandle(), timeoutMs); }
  bool IsSet() const { return IsSignalled(m_event.GetHandle()); }
  HANDLE Handle() const { return m_event.GetHandle(); }

 private:
  CEventHandle m_event;
};

// A name no other test process uses: prefix, this process's id, a counter.
std::string UniqueName(const char* prefix);

// The break catcher and the message-box closer of the whole suite.
using ::BreakpointCatcher;
using ::MessageBoxCloser;

}  // namespace synctest
