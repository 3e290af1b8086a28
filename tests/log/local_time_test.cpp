#include "util/platform.h"

#include "log/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Leaves wDayOfWeek at 0 whatever the date, so a result equals a real time under
// SameToTheMillisecond only if that weekday is cleared too.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

std::string Join(int a, char separator, int b, int c) {
  return std::to_string(a) + separator + std::to_string(b) + separator + std::to_string(c);
}
// Widening char by char is right for ASCII only, which covers the digits, ':' and '-' used here.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// SYSTEMTIME is eight WORDs without padding, so comparing bytes compares exactly the fields, the
// weekday included.
bool SameToTheMillisecond(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameToTheSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  SYSTEMTIME x = a, y = b;
  x.wMilliseconds = y.wMilliseconds = 0;
  return SameToTheMillisecond(x, y);
}

TEST(TimeStrings, FieldsPrintWithoutLeadingZeros) {
  const struct {
    SYSTEMTIME time;
    const char* time3;      // hour:minute:second
    const wchar_t* timeMs;  // hour:minute:millisecond
    const char* date;
  } rows[] = {
      {At(2024, 3, 7, 9, 5, 3, 250), "9:5:3", L"9:5:250", "2024-3-7"},
      {At(2024, 12, 31, 23, 59, 59, 999), "23:59:59", L"23:59:999", "2024-12-31"},
      {At(1601, 1, 1, 0, 0, 0, 0), "0:0:0", L"0:0:0", "1601-1-1"},
      {At(30827, 10, 9, 12, 0, 7, 7), "12:0:7", L"12:0:7", "30827-10-9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.time3);
    EXPECT_EQ(row.time3, FormatTimeString(row.time));
    EXPECT_EQ(row.timeMs, FormatTimeStringW(row.time));
    EXPECT_EQ(row.date, FormatDateString(row.time));
    EXPECT_EQ(Widen(row.date), FormatDateStringW(row.time));
  }
}

// Reads the clock around `call` until both readings agree under `same`
// (a tick may fall between them), then checks the text against them.
template <typename Text, typename Same>
void CheckAgainstClock(const char* name, Text (*call)(), Same same, Text (*expected)(const SYSTEMTIME&)) {
  SCOPED_TRACE(name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    SYSTEMTIME before, after;
    ::GetLocalTime(&before);
    const Text text = call();
    ::GetLocalTime(&after);
    // The call may have seen either side of the tick, so its text can't be judged; try again.
    if (!same(before, after)) continue;
    EXPECT_EQ(expected(before), text);
    return;
  }
  FAIL() << "the clock never held still around one call";
}

TEST(TimeStrings, ClockFunctionsFormatTheLocalTime) {
  CheckAgainstClock<std::string>("GetTimeString", GetTimeString, SameToTheSecond,
                                 [](const SYSTEMTIME& t) { return Join(t.wHour, ':', t.wMinute, t.wSecond); });
  // This text ends in milliseconds, so the readings must agree to the millisecond; the other three
  // show nothing finer than a second.
  CheckAgainstClock<std::wstring>("GetTimeStringW", GetTimeStringW, SameToTheMillisecond, [](const SYSTEMTIME& t) {
    return Widen(Join(t.wHour, ':', t.wMinute, t.wMilliseconds));
  });
  CheckAgainstClock<std::string>("GetDateString", GetDateString, SameToTheSecond,
                                 [](const SYSTEMTIME& t) { return Join(t.wYear, '-', t.wMonth, t.wDay); });
  CheckAgainstClock<std::wstring>("GetDateStringW", GetDateStringW, SameToTheSecond,
                                  [](const SYSTEMTIME& t) { return Widen(Join(t.wYear, '-', t.wMonth, t.wDay)); });
}

unsigned long long UtcNow() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A FILETIME tick is 100 ns: 10,000,000 to the second, 600,000,000 to the minute.
constexpr long long kTicksPerMinute = 60ll * 10000000;
constexpr long long kTicksPerMs = 10000;

// The suite's programs run under a zone away from UTC (scripts/wine-run.sh),
// so local and UTC counts differ and a mix-up shows.
// The two clocks as the system gives them: TimeGetSystem is UTC, TimeGetLocal
// the zone's time (the suite runs 8 hours east of UTC), each the moment the
// system's own clock says, to the second.
TEST(TimeNow, SystemIsUtcAndLocalIsTheZonesTime) {
  auto seconds = [](const SYSTEMTIME& time) {
    FILETIME file;
    EXPECT_TRUE(::SystemTimeToFileTime(&time, &file));
    return (static_cast<long long>(file.dwHighDateTime) << 32 | file.dwLowDateTime) / 10000000;
  };
  FILETIME utcNow;
  ::GetSystemTimeAsFileTime(&utcNow);
  SYSTEMTIME system, local, utcExpected, localExpected;
  TimeGetSystem(&system);
  TimeGetLocal(&local);
  ASSERT_TRUE(::FileTimeToSystemTime(&utcNow, &utcExpected));
  ASSERT_TRUE(::SystemTimeToTzSpecificLocalTime(nullptr, &utcExpected, &localExpected));
  EXPECT_LE(std::llabs(seconds(system) - seconds(utcExpected)), 1);
  EXPECT_LE(std::llabs(seconds(local) - seconds(localExpected)), 1);
}

// The suite's programs run under a zone away from UTC (scripts/wine-run.sh),
// so local and UTC counts differ and a mix-up shows.
TEST(LocalFileTime, DiffersFromUtcByTheZoneOffset) {
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = ::GetTimeZoneInformation(&zone);
  ASSERT_NE(TIME_ZONE_ID_INVALID, kind);
  // Bias is what must be added to local time to get UTC, and the seasonal part counts only while
  // its season is in force. With Bias -60 and DaylightBias -60, summer gives -120, two hours ahead
  // of UTC.
  const long long biasMinutes = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                                             : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                                             : 0);
  // With no offset the local and UTC counts are the same, and the checks below could not tell them
  // apart.
  if (biasMinutes == 0) GTEST_SKIP() << "the process runs in a UTC zone (TZ unset?)";

  const unsigned long long utcBefore = UtcNow();
  const unsigned long long local = GetLocalTimeAsFileTime();
  const unsigned long long utcAfter = UtcNow();
  // UTC = local + bias. The local count is cut to the millisecond.
  const unsigned long long asUtc = local + biasMinutes * kTicksPerMinute;
  // The lower bound is cut to the millisecond as well. If utcBefore ends in 12,345 ticks, a local
  // count taken at once ends in 10,000 and would otherwise seem to lie before it. A negative bias
  // wraps in unsigned arithmetic, and the sum still comes out right.
  EXPECT_LE(utcBefore - utcBefore % kTicksPerMs, asUtc);
  EXPECT_LE(asUtc, utcAfter);
  EXPECT_EQ(0u, local % kTicksPerMs);

  // FILETIME holds the low half first; the cast drops the upper 32 bits.
  FILETIME localSplit = {static_cast<DWORD>(local), static_cast<DWORD>(local >> 32)};
  FILETIME utcSplit = {};
  ASSERT_TRUE(TimeLocalFileToFile(&localSplit, &utcSplit));
  EXPECT_EQ(asUtc, (static_cast<unsigned long long>(utcSplit.dwHighDateTime) << 32) | utcSplit.dwLowDateTime);
}

TEST(LocalFileTime, RoundTripGivesBackTheLocalTimeToTheMillisecond) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    SYSTEMTIME before, after;
    ::GetLocalTime(&before);
    const unsigned long long count = GetLocalTimeAsFileTime();
    ::GetLocalTime(&after);
    if (!SameToTheMillisecond(before, after)) continue;
    // Back through the conversion, the count must give every field of the clock reading, the
    // weekday too.
    const SYSTEMTIME back = SystemTimeFromFileTime(count);
    EXPECT_TRUE(SameToTheMillisecond(before, back))
        << FormatDateString(back) << " " << FormatTimeString(back) << "." << back.wMilliseconds;
    return;
  }
  FAIL() << "the clock never held still around one call";
}

TEST(SystemTimeFromFileTime, CountsTheSystemRejectsGiveAllZero) {
  const SYSTEMTIME zero = {};
  const struct {
    const char* name;
    unsigned long long count;
    bool rejected;
    // 0 is the year of an all-zero result; no accepted count gives it, since counts start in 1601.
    WORD year;
  } rows[] = {
      {"0", 0, false, 1601},
      {"2^63 - 1", (1ull << 63) - 1, false, 30828},
      {"2^63", 1ull << 63, true, 0},
      {"2^64 - 1", ~0ull, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SYSTEMTIME t = SystemTimeFromFileTime(row.count);
    EXPECT_EQ(row.rejected, SameToTheMillisecond(zero, t));
    EXPECT_EQ(row.year, t.wYear);
  }
  const SYSTEMTIME origin = SystemTimeFromFileTime(0);
  // At leaves the weekday 0 while the conversion fills it in, so it is cleared in a copy here and
  // checked separately below.
  EXPECT_TRUE(SameToTheMillisecond(At(1601, 1, 1, 0, 0, 0, 0), [&] {
    SYSTEMTIME t = origin;
    t.wDayOfWeek = 0;
    return t;
  }()));
  EXPECT_EQ(1, origin.wDayOfWeek) << "1 January 1601 was a Monday";
}

}  // namespace
