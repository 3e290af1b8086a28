// What every part of kvclient shares: its exit statuses and its one-line
// error.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "common/tool_options.h"

namespace kvclient {

// 0 success (with --script: every answer matched); 1 bad arguments, input
// or script; 2 no connection; 3 time-out, or the server closed before the
// expected frames came; 4 an echoed bulk frame, or an answer a script
// expected, differed.
enum ExitStatus { kOk = 0, kBadInput = tools::kBadArguments, kNoConnection = 2, kIncomplete = 3, kMismatch = 4 };

// One line on standard error, "kvclient: " first; returns `status`.
__attribute__((format(printf, 2, 3))) inline int Fail(int status, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  tools::PrintError("kvclient", message);
  return status;
}

}  // namespace kvclient
