// Test helpers for the library's fatal-message path: a closer that reads and
// closes message boxes, and a scope that catches debugger breaks and steps
// over them.
#pragma once

#include "util/platform.h"

#include <string>
#include <vector>

// The full path of this test program, the caption of the library's boxes.
std::string ExecutablePath();

// A top-level window of this process captioned `caption`, or null. Other test
// processes show boxes with the same caption at the same time.
HWND FindOwnWindow(const std::string& caption);

// Whether an X display is there for real message boxes (the test command runs
// the suite under xvfb-run).
bool HaveDisplay();

// Closes the library's message boxes from a thread of its own while it lives:
// each box of this process captioned with this program's path is read (the
// text of its static control 0xFFFF, as bytes of the ANSI code page) and
// closed with IDOK. Boxes of other processes are left alone.
class MessageBoxCloser {
 public:
  MessageBoxCloser();
  ~MessageBoxCloser();  // stops the closer
  MessageBoxCloser(const MessageBoxCloser&) = delete;
  MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

  // Waits until `count` boxes have been closed; false on time-out.
  bool WaitForBoxes(size_t count, DWORD timeoutMs);
  // Stops the closer and returns the texts of the boxes it closed, in order.
  std::vector<std::string> Texts();

 private:
  static DWORD WINAPI Watch(void* self);
  void Stop();

  std::string m_caption;
  volatile LONG m_stop = 0;
  volatile LONG m_closed = 0;
  std::vector<std::string> m_texts;  // written by the watcher until Stop
  HANDLE m_thread = nullptr;
};

// While alive, EXCEPTION_BREAKPOINT raised on any thread is counted and
// execution resumes after the one-byte int3.
class BreakpointCatcher {
 public:
  BreakpointCatcher();
  ~BreakpointCatcher();
  BreakpointCatcher(const BreakpointCatcher&) = delete;
  BreakpointCatcher& operator=(const BreakpointCatcher&) = delete;
  LONG Count() const;

 private:
  void* m_handler;
};
