// msvc_log.dll: a logger built in the platform's C++ interface (clang for
// i686-pc-windows-msvc, no C runtime), for the suite to call through the
// library's own view of ILog (tests/client/msvc_host_test.cpp). The library
// never writes to a logger itself; code built on it that writes through
// g_pLog reaches a Visual C++ host's logger this way. ILog's operations are
// variadic, so both compilers pass this on the stack, first, and the caller
// pops the arguments.
#include <windows.h>  // the stand-in under include/

#include <stdarg.h>

#include "korvane.h"

namespace {

// Writes "<operation> <formatted text>" over the caller's buffer at each
// call, so the caller sees which slot ran and what arguments arrived.
class RecordingLog final : public ILog {
 public:
  RecordingLog(char* text, unsigned size) : m_text(text), m_size(size) {}
  void Error(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Write("Error", format, args);
    va_end(args);
  }
  void Waring(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Write("Waring", format, args);
    va_end(args);
  }
  void Record(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Write("Record", format, args);
    va_end(args);
  }

 private:
  void Write(const char* operation, const char* format, va_list args) {
    char formatted[1024];  // wvsprintfA writes at most 1024 characters, the zero included
    wvsprintfA(formatted, format, args);
    unsigned at = 0;
    for (const char* c = operation; *c && at + 1 < m_size; ++c) m_text[at++] = *c;
    if (at + 1 < m_size) m_text[at++] = ' ';
    for (const char* c = formatted; *c && at + 1 < m_size; ++c) m_text[at++] = *c;
    if (m_size) m_text[at] = 0;
  }

  char* m_text;
  unsigned m_size;
};

}  // namespace

// A new logger writing into text (size bytes, a zero always included), freed
// with DestroyRecordingLog.
extern "C" __declspec(dllexport) ILog* __cdecl CreateRecordingLog(char* text, unsigned size) {
  return new RecordingLog(text, size);
}

extern "C" __declspec(dllexport) void __cdecl DestroyRecordingLog(ILog* log) { delete static_cast<RecordingLog*>(log); }
