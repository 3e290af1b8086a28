/*
 * Runs test threads, events, polling and message boxes so that a lost wake-up ends the process
 * with a message instead of hanging the test run. Waits that must succeed are bounded and end in
 * WatchdogExpired, while PollUntil and WaitSignalled hand a time-out back to the caller.
 * MessageBoxCloser builds on TestThread and PollUntil to read and dismiss this process's boxes
 * while another thread is blocked in them.
 */
#include "sync/sync_test_support.h"

#include <cstdio>
#include <cstdlib>

namespace synctest {

void WatchdogExpired(const char* what) {
  std::fprintf(stderr, "WATCHDOG: %s did not happen within %lu ms (lost wake-up or deadlock)\n", what,
               static_cast<unsigned long>(kWatchdogMs));
  // TerminateProcess does not flush C runtime buffers, so the message is pushed out first.
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();  // not reached
}

bool WaitSignalled(HANDLE handle, DWORD timeoutMs) { return WaitOne(handle, timeoutMs) == WAIT_OBJECT_0; }

bool IsSignalled(HANDLE handle) { return WaitOne(handle, 0) == WAIT_OBJECT_0; }

bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    // Tested before the deadline, so even a timeout of 0 tries the condition once.
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    SleepFor(1);
  }
}

TestThread::TestThread(std::function<void()> body) : m_body(std::move(body)) {
  // m_body is already set here, so the new thread may call it at once. The thread keeps a pointer
  // to this object, which must therefore stay in place until Join.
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
  // One element less than the buffer holds, so the zero at the end survives.
  if (name != nullptr) ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH - 1);
  if (!m_event.Create(TRUE, FALSE, name != nullptr ? wide : nullptr)) WatchdogExpired("CreateEvent");
}

std::string UniqueName(const char* prefix) {
  static volatile LONG counter = 0;
  char name[128];
  // The process id separates parallel test runs and the counter separates calls: prefix ev in
  // process 1234 gives ev-1234-1, then ev-1234-2.
  std::snprintf(name, sizeof name, "%s-%lu-%ld", prefix, static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<long>(::InterlockedIncrement(&counter)));
  return name;
}

namespace {
volatile LONG g_breakpoints = 0;

LONG CALLBACK CatchBreakpoint(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  ::InterlockedIncrement(&g_breakpoints);
  // Eip still points at the one-byte instruction, so continuing without this would raise the same
  // exception again.
  info->ContextRecord->Eip += 1;  // step over int3
  return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

BreakpointCatcher::BreakpointCatcher() {
  g_breakpoints = 0;
  m_handler = ::AddVectoredExceptionHandler(1, CatchBreakpoint);
}

BreakpointCatcher::~BreakpointCatcher() {
  if (m_handler != nullptr) ::RemoveVectoredExceptionHandler(m_handler);
}

LONG BreakpointCatcher::Count() const { return g_breakpoints; }

namespace {
// A top-level window of this process with the given caption, or null.
HWND FindOwnWindow(const char* caption) {
  for (HWND w = ::FindWindowExA(nullptr, nullptr, nullptr, caption); w != nullptr;
       w = ::FindWindowExA(nullptr, w, nullptr, caption)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(w, &process);
    if (process == ::GetCurrentProcessId()) return w;
  }
  return nullptr;
}
}  // namespace

MessageBoxCloser::MessageBoxCloser()
    : m_thread([this] {
        char caption[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, caption, MAX_PATH);
        caption[MAX_PATH - 1] = '\0';
        while (!m_stop) {
          HWND box = FindOwnWindow(caption);
          if (box == nullptr) {
            SleepFor(5);
            continue;
          }
          char text[1024] = {};
          HWND label = ::GetDlgItem(box, 0xFFFF);
          if (label != nullptr) ::GetWindowTextA(label, text, sizeof text);
          // Stored before the box is told to close, so the text is recorded by the time the
          // blocked caller continues. A box without that control adds an empty string and still
          // counts.
          m_texts.push_back(text);
          ::PostMessageA(box, WM_COMMAND, IDOK, 0);
          // The same box must not be read twice: wait until it is gone.
          if (!PollUntil([box] { return !::IsWindow(box); })) WatchdogExpired("a message box's closing");
        }
      }) {}

MessageBoxCloser::~MessageBoxCloser() { Texts(); }

std::vector<std::string> MessageBoxCloser::Texts() {
  ::InterlockedExchange(&m_stop, 1);
  // The thread has ended after this, so m_texts can be read without a lock.
  m_thread.Join();
  return m_texts;
}

}  // namespace synctest
