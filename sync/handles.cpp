/*
 * Passes waits and interlocked operations straight to Win32, counts the processors in the affinity
 * mask, and joins object names within a measured size.
 */
#include "sync/handles.h"

#include <cstring>

unsigned int AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011 becomes
  // 1010, 1000, then 0, giving 3.
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

LONG AtomicExchangeAdd(volatile LONG* target, LONG addend) { return ::InterlockedExchangeAdd(target, addend); }
LONG AtomicExchange(volatile LONG* target, LONG value) { return ::InterlockedExchange(target, value); }
DWORD WaitOne(HANDLE handle, DWORD timeoutMs) { return ::WaitForSingleObject(handle, timeoutMs); }
DWORD WaitMany(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
  return ::WaitForMultipleObjects(count, handles, waitAll, timeoutMs);
}
void SleepFor(DWORD ms) { ::Sleep(ms); }

// wsprintfA writes at most 1024 bytes and takes no size, so the joined length
// is measured first; text that does not fit `out` (or wsprintfA) is refused.
char* JoinObjectName(char* out, size_t outSize, const char* first, BOOL wide, const void* second) {
  const size_t kFormatterLimit = 1024;
  if (outSize == 0) return nullptr;
  out[0] = '\0';
  if (second == nullptr) return nullptr;
  size_t secondLength;
  if (wide) {
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, static_cast<const wchar_t*>(second), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    // The -1 length makes the count include the terminator, which is added back once below.
    secondLength = static_cast<size_t>(bytes) - 1;
  } else {
    secondLength = std::strlen(static_cast<const char*>(second));
  }
  // With a 12-byte first part and a 100-byte buffer, a second part of 87 bytes just fits: 12 + 87
  // + 1 = 100.
  size_t needed = std::strlen(first) + secondLength + 1;
  if (needed > outSize || needed > kFormatterLimit) return nullptr;
  ::wsprintfA(out, wide ? "%s%S" : "%s%s", first, second);
  return out;
}
