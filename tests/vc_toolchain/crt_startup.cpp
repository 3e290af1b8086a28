// The static part of the Visual C++ runtime for /MD programs, in the suite's
// own words: what the compiler's code refers to and Visual C++'s msvcrt.lib
// links into every program beside its imports from the C runtime DLL. Here
// that DLL is ucrtbase.dll, the one Wine's C runtime headers are written for;
// the suite's msvcrt.lib holds this object and ucrtbase.dll's imports.
//
//   mainCRTStartup   the entry of a console program with main: the cookie,
//                    the arguments, C and C++ initializers, main, exit
//   atexit           registers with the runtime DLL, which runs the functions
//                    at exit (destructors of static objects come this way)
//   /GS              __security_cookie, __security_check_cookie
//   operator new     on malloc, operator delete on free
//   type_info        the table every type descriptor of RTTI points at
//   _fltused         referred to by any object that uses floating point
//
// Not here, so a program that needs them fails to link instead of running
// wrongly: WinMain and wmain entries, thread-safe initialization of local
// statics, thread_local, the nothrow and aligned forms of operator new.
// Compiled with /GS- (the cookie's own code cannot be checked by it) and /Zl
// (no default libraries named in the object; kernel32 is named below).
#include <corecrt_startup.h>
#include <stdlib.h>
#include <windows.h>

#pragma comment(lib, "kernel32")

// ucrtbase.dll's, declared in none of Wine's headers.
extern "C" {
__declspec(dllimport) int __cdecl _callnewh(size_t bytes);
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
__declspec(dllimport) int __cdecl _initterm_e(_PIFV* first, _PIFV* last);
}

extern "C" int _fltused = 0x9875;  // the value Visual C++'s runtime gives it

// ---- Initializers. The compiler puts a pointer to each C++ initializer in
// .CRT$XCU and C initializers in .CRT$XIU; the linker sorts the .CRT$X?? parts
// by name, so the A and Z markers below bracket them. Null entries (padding
// between the parts) are skipped.
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) static _PIFV firstCInitializer[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) static _PIFV lastCInitializer[] = {nullptr};
__declspec(allocate(".CRT$XCA")) static _PVFV firstCxxInitializer[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) static _PVFV lastCxxInitializer[] = {nullptr};

// ---- /GS. Functions with arrays on the stack store the cookie, XORed with
// the frame, and check it on return. Visual C++'s starting value, then one
// drawn at start-up from what differs between runs.
extern "C" UINT_PTR __security_cookie = 0xBB40E64E;

static void InitSecurityCookie() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  UINT_PTR cookie = now.dwLowDateTime ^ now.dwHighDateTime ^ GetCurrentProcessId() ^ GetCurrentThreadId() ^
                    GetTickCount() ^ counter.LowPart ^ counter.HighPart;
  if (cookie == 0xBB40E64E || cookie == 0) cookie = 0xBB40E64F;
  __security_cookie = cookie;
}

// A cookie that changed: the stack was overrun. The process ends at once with
// the status Windows reports for it, running nothing of the program's.
extern "C" void __fastcall __security_check_cookie(UINT_PTR cookie) {
  if (cookie == __security_cookie) return;
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
}

// ---- Entry.
int main(int argc, char** argv, char** envp);

// The compiler registers static destructors through atexit. In Visual C++
// atexit is static code; Wine's stdlib.h declares it an import instead, which
// ucrtbase.dll does not export, so the function carries its symbol by name and
// the import's address slot (__imp_atexit) points at it too. C symbols carry
// the architecture's prefix (__USER_LABEL_PREFIX__: "_" on x86, none on x64).
#define CRT_TEXT(x) #x
#define CRT_EXPAND(x) CRT_TEXT(x)
#define CRT_C_SYMBOL(name) CRT_EXPAND(__USER_LABEL_PREFIX__) name
extern "C" int __cdecl RegisterAtExit(_PVFV function) __asm__(CRT_C_SYMBOL("atexit"));
extern "C" int __cdecl RegisterAtExit(_PVFV function) { return _crt_atexit(function); }
extern "C" void* const atexitImport __asm__("__imp_" CRT_C_SYMBOL("atexit")) = reinterpret_cast<void*>(&RegisterAtExit);

extern "C" int mainCRTStartup() {
  InitSecurityCookie();
  _set_app_type(_crt_console_app);
  if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 || _initialize_narrow_environment() != 0) _exit(255);
  if (_initterm_e(firstCInitializer, lastCInitializer) != 0) _exit(255);
  _initterm(firstCxxInitializer, lastCxxInitializer);
  // exit runs what atexit registered, static destructors included, then ends
  // the process with main's result.
  exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}

// ---- operator new and delete on the C runtime's heap. A failed allocation
// asks the new handler (set_new_handler) to free memory and tries again; with
// no handler it ends the program, as the standard's bad_alloc would end one
// that does not catch it: throwing it needs the C++ runtime library's type
// information, which this stand-in does not have.
void* operator new(size_t bytes) {
  for (;;) {
    if (void* memory = malloc(bytes ? bytes : 1)) return memory;
    if (!_callnewh(bytes)) abort();
  }
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }

// ---- RTTI. Every type descriptor the compiler emits starts with the address
// of type_info's table; typeid comparisons and dynamic_cast (the runtime
// DLL's __RTDynamicCast) compare descriptors, never call through it. Its one
// slot is type_info's deleting destructor, which nothing calls: descriptors
// are static data.
static void* __thiscall TypeInfoDeletingDestructor(void* self, unsigned) { return self; }
extern "C" void* const typeInfoTable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<void*>(&TypeInfoDeletingDestructor)};
