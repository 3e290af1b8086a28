#include "support/win_ui.h"

#include <cstdlib>

std::string ExecutablePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  path[MAX_PATH - 1] = '\0';
  return path;
}

HWND FindOwnWindow(const std::string& caption) {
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
  return display && *display;
}

MessageBoxCloser::MessageBoxCloser(std::string caption) : m_caption(std::move(caption)) {
  m_thread = ::CreateThread(nullptr, 0, Watch, this, 0, nullptr);
}

MessageBoxCloser::~MessageBoxCloser() {
  ::InterlockedExchange(&m_stop, 1);
  if (m_thread) {
    ::WaitForSingleObject(m_thread, INFINITE);
    ::CloseHandle(m_thread);
  }
}

bool MessageBoxCloser::Wait(DWORD timeoutMs) {
  if (!m_thread || ::WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0) return false;
  return m_closed;
}

DWORD WINAPI MessageBoxCloser::Watch(void* param) {
  auto* self = static_cast<MessageBoxCloser*>(param);
  while (!self->m_stop) {
    HWND box = FindOwnWindow(self->m_caption);
    if (box) {
      if (HWND label = ::GetDlgItem(box, 0xFFFF)) {
        char text[1024] = {};
        ::GetWindowTextA(label, text, sizeof text);
        self->m_text = text;
      }
      ::PostMessageA(box, WM_COMMAND, IDOK, 0);
      self->m_closed = true;
      return 0;
    }
    ::Sleep(10);
  }
  return 0;
}

volatile LONG BreakpointCatcher::s_count = 0;

BreakpointCatcher::BreakpointCatcher() {
  ::InterlockedExchange(&s_count, 0);
  m_handler = ::AddVectoredExceptionHandler(1, Handler);
}

BreakpointCatcher::~BreakpointCatcher() { ::RemoveVectoredExceptionHandler(m_handler); }

LONG CALLBACK BreakpointCatcher::Handler(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  ::InterlockedIncrement(&s_count);
  info->ContextRecord->Eip += 1;  // step over the one-byte int3
  return EXCEPTION_CONTINUE_EXECUTION;
}
