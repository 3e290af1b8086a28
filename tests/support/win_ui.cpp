/*
 * Finds this process's message boxes, reads and closes them from a watcher thread, and counts
 * breakpoints while stepping over them. Watch collects the texts without a lock: Texts joins the
 * thread through Stop before copying them, and WaitForBoxes reads just the m_closed counter. The
 * breakpoint count is one global that each new BreakpointCatcher resets, so two of them must not
 * overlap.
 */
#include "support/win_ui.h"

#include <cstdlib>

std::string ExecutablePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  path[MAX_PATH - 1] = '\0';
  return path;
}

HWND FindOwnWindow(const std::string& caption) {
  // Each search resumes behind the window found last, so another process's window with this
  // caption is passed over instead of being found again.
  for (HWND window = ::FindWindowExA(nullptr, nullptr, nullptr, caption.c_str()); window;
       window = ::FindWindowExA(nullptr, window, nullptr, caption.c_str())) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId()) return window;
  }
  return nullptr;
}

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  // A variable that is set but empty counts as no display.
  return display && *display;
}

MessageBoxCloser::MessageBoxCloser() : m_caption(ExecutablePath()) {
  m_thread = ::CreateThread(nullptr, 0, Watch, this, 0, nullptr);
}

MessageBoxCloser::~MessageBoxCloser() { Stop(); }

void MessageBoxCloser::Stop() {
  ::InterlockedExchange(&m_stop, 1);
  if (m_thread) {
    ::WaitForSingleObject(m_thread, INFINITE);
    ::CloseHandle(m_thread);
    // Clearing the handle lets Stop run twice, as when Texts is followed by the destructor.
    m_thread = nullptr;
  }
}

bool MessageBoxCloser::WaitForBoxes(size_t count, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (static_cast<size_t>(m_closed) < count) {
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(5);
  }
  return true;
}

std::vector<std::string> MessageBoxCloser::Texts() {
  Stop();
  return m_texts;
}

DWORD WINAPI MessageBoxCloser::Watch(void* param) {
  auto* self = static_cast<MessageBoxCloser*>(param);
  // The flag is read between boxes, so a box already found is still handled before the thread
  // ends.
  while (!self->m_stop) {
    HWND box = FindOwnWindow(self->m_caption);
    if (!box) {
      ::Sleep(5);
      continue;
    }
    char text[1024] = {};
    if (HWND label = ::GetDlgItem(box, 0xFFFF)) ::GetWindowTextA(label, text, sizeof text);
    // Stored before m_closed goes up, so a count of n means that n texts are in the list.
    self->m_texts.push_back(text);
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    // The same box must not be read twice: wait until it is gone.
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (::IsWindow(box) && ::GetTickCount64() < deadline) ::Sleep(5);
    ::InterlockedIncrement(&self->m_closed);
  }
  return 0;
}

namespace {
volatile LONG g_breakpoints = 0;

LONG CALLBACK CatchBreakpoint(EXCEPTION_POINTERS* info) {
  // Other exceptions go on to the next handler untouched.
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  ::InterlockedIncrement(&g_breakpoints);
  // The context's instruction pointer is at the int3: step over its one byte.
#ifdef _WIN64
  info->ContextRecord->Rip += 1;
#else
  info->ContextRecord->Eip += 1;
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

BreakpointCatcher::BreakpointCatcher() {
  ::InterlockedExchange(&g_breakpoints, 0);
  // The 1 puts this handler at the front of the vectored handlers, which run before frame-based
  // ones.
  m_handler = ::AddVectoredExceptionHandler(1, CatchBreakpoint);
}

BreakpointCatcher::~BreakpointCatcher() {
  if (m_handler) ::RemoveVectoredExceptionHandler(m_handler);
}

LONG BreakpointCatcher::Count() const { return g_breakpoints; }
