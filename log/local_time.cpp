/*
 * Turns clock readings into short date and time strings and 64-bit FILETIME counts, and such
 * counts back into fields. Each string getter takes one reading through LocalNow and passes it to
 * its Format function; the Format functions share the ThreeFields template and differ in format
 * string and fields. Nothing is kept between calls, and the closing functions forward straight to
 * Win32.
 */
#include "util/platform.h"

#include "log/local_time.h"

#include <cstdio>
#include <cwchar>

namespace {

// Three fields at most five digits each and two separators: 17 characters,
// far inside the buffer.
constexpr size_t kTextChars = 1024;

// Overloaded on the character type so that ThreeFields can call one name for both narrow and wide
// text.
int FormatInto(char* out, size_t size, const char* format, int a, int b, int c) {
  return std::snprintf(out, size, format, a, b, c);
}
int FormatInto(wchar_t* out, size_t size, const wchar_t* format, int a, int b, int c) {
  return std::swprintf(out, size, format, a, b, c);
}

// The WORD fields widen to int on the way into FormatInto, which is what %d expects; 65535 in all
// three gives the 17-character maximum.
template <typename Char>
std::basic_string<Char> ThreeFields(const Char* format, WORD a, WORD b, WORD c) {
  Char buffer[kTextChars] = {};
  FormatInto(buffer, kTextChars, format, a, b, c);
  return std::basic_string<Char>(buffer);
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return now;
}

}  // namespace

std::string FormatTimeString(const SYSTEMTIME& t) { return ThreeFields("%d:%d:%d", t.wHour, t.wMinute, t.wSecond); }
std::wstring FormatTimeStringW(const SYSTEMTIME& t) {
  return ThreeFields(L"%d:%d:%d", t.wHour, t.wMinute, t.wMilliseconds);
}
std::string FormatDateString(const SYSTEMTIME& t) { return ThreeFields("%d-%d-%d", t.wYear, t.wMonth, t.wDay); }
std::wstring FormatDateStringW(const SYSTEMTIME& t) { return ThreeFields(L"%d-%d-%d", t.wYear, t.wMonth, t.wDay); }

std::string GetTimeString() { return FormatTimeString(LocalNow()); }
std::wstring GetTimeStringW() { return FormatTimeStringW(LocalNow()); }
std::string GetDateString() { return FormatDateString(LocalNow()); }
std::wstring GetDateStringW() { return FormatDateStringW(LocalNow()); }

unsigned long long GetLocalTimeAsFileTime() {
  const SYSTEMTIME now = LocalNow();
  // Starts at zero so that a failed conversion yields the count 0.
  FILETIME count = {};
  ::SystemTimeToFileTime(&now, &count);
  // The high half is widened before the shift: shifting a 32-bit value by 32 is undefined.
  return (static_cast<unsigned long long>(count.dwHighDateTime) << 32) | count.dwLowDateTime;
}

SYSTEMTIME SystemTimeFromFileTime(unsigned long long count) {
  SYSTEMTIME result = {};
  // The system rejects counts of 2^63 and above; so does this, with zeros
  // rather than fields the failed call may have left half written.
  if (count >= (1ull << 63)) return result;
  FILETIME split;
  split.dwLowDateTime = static_cast<DWORD>(count);
  split.dwHighDateTime = static_cast<DWORD>(count >> 32);
  if (!::FileTimeToSystemTime(&split, &result)) result = SYSTEMTIME{};
  return result;
}

void TimeGetLocal(SYSTEMTIME* time) { ::GetLocalTime(time); }
void TimeGetSystem(SYSTEMTIME* time) { ::GetSystemTime(time); }
BOOL TimeSystemToFile(const SYSTEMTIME* source, FILETIME* target) { return ::SystemTimeToFileTime(source, target); }
BOOL TimeFileToSystem(const FILETIME* source, SYSTEMTIME* target) { return ::FileTimeToSystemTime(source, target); }
BOOL TimeLocalFileToFile(const FILETIME* localSource, FILETIME* target) {
  return ::LocalFileTimeToFileTime(localSource, target);
}
