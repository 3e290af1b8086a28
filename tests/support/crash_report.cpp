#include "support/crash_report.h"

#include "util/platform.h"

#include <cstdio>

namespace {

// Writes with what the crashed process surely still has: a stack buffer and
// the standard error handle, no heap and no C runtime stream.
LONG WINAPI ReportAndEnd(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  char text[160];
  const int length = std::snprintf(text, sizeof text, "crash: exception 0x%08lx at address %p on thread %lu\n",
                                   record.ExceptionCode, record.ExceptionAddress, ::GetCurrentThreadId());
  DWORD written = 0;
  if (length > 0)
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length < 160 ? length : 159), &written,
                nullptr);
  ::TerminateProcess(::GetCurrentProcess(), record.ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void EndTheProcessOnACrash() { ::SetUnhandledExceptionFilter(ReportAndEnd); }
