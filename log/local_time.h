// Local time and date as short strings and as FILETIME counts, and one-line
// wrappers of the Win32 time calls. Nothing here keeps state.
//
// Strings print each field as a plain decimal number without leading zeros:
//   GetTimeString   "%d:%d:%d"  hour, minute, second       "9:5:3"
//   GetTimeStringW  "%d:%d:%d"  hour, minute, MILLISECOND  "9:5:250"
//   GetDateString, GetDateStringW  "%d-%d-%d"  year, month, day  "2024-3-7"
// Each call reads the local clock once: a date string and a time string made
// one after the other come from two readings.
#pragma once

#include "util/platform.h"

#include <string>

std::string GetTimeString();
std::wstring GetTimeStringW();
std::string GetDateString();
std::wstring GetDateStringW();

// The same texts for a given time, as the functions above make them from the
// clock.
std::string FormatTimeString(const SYSTEMTIME& time);
std::wstring FormatTimeStringW(const SYSTEMTIME& time);
std::string FormatDateString(const SYSTEMTIME& time);
std::wstring FormatDateStringW(const SYSTEMTIME& time);

// The local clock (GetLocalTime) as a FILETIME count: 100-ns intervals since
// 1601-01-01 in local time, not UTC; high half in the upper 32 bits.
unsigned long long GetLocalTimeAsFileTime();
// FileTimeToSystemTime of the count, with no local/UTC adjustment. Counts of
// 2^63 and above, which the system rejects, give an all-zero SYSTEMTIME.
SYSTEMTIME SystemTimeFromFileTime(unsigned long long count);

// The local time and the system time (UTC) now, for code built on the
// utility layer; the date and time strings above use the local one.
void TimeGetLocal(SYSTEMTIME* time);
void TimeGetSystem(SYSTEMTIME* time);
BOOL TimeSystemToFile(const SYSTEMTIME* source, FILETIME* target);
BOOL TimeFileToSystem(const FILETIME* source, SYSTEMTIME* target);
BOOL TimeLocalFileToFile(const FILETIME* localSource, FILETIME* target);
