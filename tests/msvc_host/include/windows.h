// A test-only stand-in for <windows.h>, for the programs of tests/msvc_host,
// which clang compiles for i686-pc-windows-msvc: MinGW's windows.h does not
// compile in that mode, and these programs need only the few declarations
// below (korvane.h's DWORD, LONG and HANDLE among them). The functions are
// kernel32's and user32's own, linked through MinGW's import libraries.
#pragma once

// The guard the real windows.h defines: korvane.h then includes nothing else.
#define _WINDOWS_

typedef int BOOL;
typedef unsigned long DWORD;
typedef long LONG;
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef decltype(sizeof 0) SIZE_T;  // pointer-sized, as size_t

#define WINAPI __stdcall
#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define PAGE_READWRITE 0x04u

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  SIZE_T ExceptionInformation[15];
} EXCEPTION_RECORD;
typedef struct _EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
} EXCEPTION_POINTERS;
typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* info);
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define GetExceptionCode _exception_code  // as excpt.h has it: the compiler's own

extern "C" {
__declspec(dllimport) HANDLE WINAPI GetProcessHeap(void);
__declspec(dllimport) void* WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
__declspec(dllimport) BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, void* memory);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned int exitCode);
__declspec(dllimport) char* WINAPI GetCommandLineA(void);
__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI
    WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* overlapped);
__declspec(dllimport) HANDLE WINAPI CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
__declspec(dllimport) BOOL WINAPI SetEvent(HANDLE event);
__declspec(dllimport) BOOL WINAPI CloseHandle(HANDLE object);
__declspec(dllimport) DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD timeoutMs);
__declspec(dllimport) DWORD WINAPI GetCurrentThreadId(void);
__declspec(dllimport) HMODULE WINAPI GetModuleHandleA(const char* name);
__declspec(dllimport) BOOL WINAPI VirtualProtect(void* address, SIZE_T bytes, DWORD protection, DWORD* before);
__declspec(dllimport) LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
    SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// user32: printf-style formatting into at most 1024 characters.
__declspec(dllimport) int WINAPI wvsprintfA(char* out, const char* format, char* args);
}
