// Test helpers for the library's fatal-message path: a thread that waits for
// a message box, reads it and closes it; and a scope that catches debugger
// breaks and steps over them.
#pragma once

#include "util/platform.h"

#include <string>

// The full path of this test program, the caption of the library's boxes.
std::string ExecutablePath();

// A top-level window of this process captioned `caption`, or null. Other test
// processes show boxes with the same caption at the same time.
HWND FindOwnWindow(const std::string& caption);

class MessageBoxCloser {
 public:
  // Starts watching for a top-level window captioned `caption`.
  explicit MessageBoxCloser(std::string caption);
  ~MessageBoxCloser();  // joins the watcher
  // Waits for the watcher: true when a box was found, read and closed.
  bool Wait(DWORD timeoutMs);
  const std::string& text() const { return m_text; }

 private:
  static DWORD WINAPI Watch(void* self);
  std::string m_caption;
  std::string m_text;
  volatile LONG m_stop = 0;
  bool m_closed = false;
  HANDLE m_thread = nullptr;
};

// While alive, EXCEPTION_BREAKPOINT raised on any thread is counted and
// execution resumes after the int3.
class BreakpointCatcher {
 public:
  BreakpointCatcher();
  ~BreakpointCatcher();
  LONG count() const { return s_count; }

 private:
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);
  static volatile LONG s_count;
  void* m_handler;
};

bool HaveDisplay();
