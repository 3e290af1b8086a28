// In place of the C runtime the programs of tests/msvc_host do without (they
// are linked with /nodefaultlib): what clang's code for the platform's
// interface refers to, and nothing more.
#include "runtime.h"

#include <stdarg.h>

// The platform's compiler refers to _fltused from any object that uses
// floating point; the C runtime defines it.
extern "C" int _fltused = 0;

// Called through a table slot whose function is pure: a broken table.
extern "C" int __cdecl _purecall() { ExitProcess(90); }

// The code generator's own calls for copies and clears of objects.
extern "C" void* __cdecl memset(void* target, int value, decltype(sizeof 0) bytes) {
  unsigned char* out = static_cast<unsigned char*>(target);
  while (bytes--) *out++ = static_cast<unsigned char>(value);
  return target;
}
extern "C" void* __cdecl memcpy(void* target, const void* source, decltype(sizeof 0) bytes) {
  unsigned char* out = static_cast<unsigned char*>(target);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  while (bytes--) *out++ = *in++;
  return target;
}

// A failed allocation ends the program: these tests allocate a few hundred
// bytes, and without exceptions there is nothing to throw.
void* operator new(decltype(sizeof 0) bytes) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
  if (!memory) ExitProcess(91);
  return memory;
}
void* operator new[](decltype(sizeof 0) bytes) { return operator new(bytes); }
void operator delete(void* memory) noexcept {
  if (memory) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, decltype(sizeof 0)) noexcept { operator delete(memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete[](void* memory, decltype(sizeof 0)) noexcept { operator delete(memory); }

unsigned TextLength(const char* text) {
  unsigned length = 0;
  while (text[length]) ++length;
  return length;
}

void Print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, TextLength(text), &written, nullptr);
}

void PrintFormat(const char* format, ...) {
  char text[1024];  // wvsprintfA writes at most 1024 characters, the zero included
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  Print(text);
}
