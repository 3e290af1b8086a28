// CSysErrorException: a Windows error code with the system's message text for
// it, looked up once, when the exception is made. Nothing in the library
// throws it.
//
// GetText() is the description, a line feed, then the system's text (which
// normally ends in its own "\r\n"); a code the system has no text for gives
// the description and the line feed alone.
//
// The description lives in the std::runtime_error base, which keeps its own
// copy and returns it from what(): the standard library here has no
// std::exception that takes a text. The message block is the exception's own:
// a copy gets a block of its own holding the same text, so each block is
// released exactly once.
#pragma once

#include "util/platform.h"

#include <stdexcept>
#include <string>

#include "util/unique_handle.h"

class CSysErrorException : public std::runtime_error {
 public:
  // A null description is taken as the empty one.
  CSysErrorException(const char* description, DWORD code);
  CSysErrorException(const CSysErrorException& other);
  CSysErrorException(CSysErrorException&& other) noexcept;
  CSysErrorException& operator=(const CSysErrorException& other);
  CSysErrorException& operator=(CSysErrorException&& other) noexcept;
  ~CSysErrorException() override;

  DWORD GetCode() const { return m_dwCode; }
  // The system's text (narrow, ANSI code page), or null when it has none.
  const char* GetSystemMessage() const;
  std::string GetText() const;

 private:
  DWORD m_dwCode;
  CLocalMemory m_message;  // the local-heap block from FormatMessageA, or none
};

// The calling thread's last error as GetText gives it, with an empty
// description: always a line feed first.
std::string GetLastErrorText();
