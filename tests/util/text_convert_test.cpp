/*
 * Checks number formatting, number parsing, trimming, splitting and code page conversion against
 * fixed expected results. The table-driven tests loop over rows and name the current one with
 * SCOPED_TRACE, so a failure tells which input broke. Where a function exists for narrow and wide
 * text, Widen turns the one ASCII expectation into its wide twin and both must agree with it.
 * Tests that decode or step over double-byte text run on the CodePage936 fixture, which stops them
 * under another ANSI code page. The buffers that the converters return belong to the test, which
 * copies or compares the text before delete[].
 */
#include "util/platform.h"

#include "util/text_convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ASCII text as wide text, for rows that check both families against one
// expected narrow text.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Both texts are made while the table is built, so the loop in the test only compares.
// `expression` is the source text of the value and serves as the row's name in a failure.
struct NumberTextRow {
  const char* expression;
  std::string narrow;
  std::wstring wide;
  const char* expected;
};
// The type of `value` selects the conversion under test, hence the casts in the rows. #value keeps
// the argument as it is written, so a trace says INT32_MIN rather than its expansion. The argument
// is evaluated twice and must have no side effects.
#define NUMBER_ROW(value, expected) \
  { #value, ToString(value), ToWString(value), expected }

TEST(NumberToText, EdgeValuesOfEveryMemberInBothFamilies) {
  // Unsigned 32-bit and 64-bit values are expected as their signed twins: 2147483648 is printed as
  // 2147483648 - 2^32 = -2147483648. Unsigned 8-bit and 16-bit values keep their own value, so
  // 0xFF gives 255. An int8_t is a number, never a character: 'A' gives 65.
  const NumberTextRow rows[] = {
      NUMBER_ROW(int32_t(INT32_MIN), "-2147483648"),
      NUMBER_ROW(int32_t(INT32_MAX), "2147483647"),
      NUMBER_ROW(uint32_t(UINT32_MAX), "-1"),
      NUMBER_ROW(uint32_t(2147483647u), "2147483647"),
      NUMBER_ROW(uint32_t(2147483648u), "-2147483648"),
      NUMBER_ROW(long(-7), "-7"),
      NUMBER_ROW(DWORD(0xFFFFFFFFu), "-1"),
      NUMBER_ROW(int8_t('A'), "65"),
      NUMBER_ROW(int8_t(0xFF), "-1"),
      NUMBER_ROW(int8_t(-128), "-128"),
      NUMBER_ROW(uint8_t(0xFF), "255"),
      NUMBER_ROW(uint8_t(0), "0"),
      NUMBER_ROW(int16_t(INT16_MIN), "-32768"),
      NUMBER_ROW(int16_t(0xFFFF), "-1"),
      NUMBER_ROW(uint16_t(0xFFFF), "65535"),
      NUMBER_ROW(int64_t(1) << 32, "4294967296"),
      NUMBER_ROW(int64_t(INT64_MIN), "-9223372036854775808"),
      NUMBER_ROW(uint64_t(1) << 32, "4294967296"),
      NUMBER_ROW(uint64_t(UINT64_MAX), "-1"),
      NUMBER_ROW(uint64_t(1) << 63, "-9223372036854775808"),
      NUMBER_ROW(1.5f, "1.500000"),
      NUMBER_ROW(-0.25f, "-0.250000"),
      NUMBER_ROW(FLT_MAX, "340282346638528859811704183484516925440.000000"),
      NUMBER_ROW(0.0, "0.000000"),
      NUMBER_ROW(-2.0000005, "-2.000001"),
      // 68 characters, more than the 63 of the scratch buffer: the whole
      // number, not a cut one.
      NUMBER_ROW(0x1p200, "1606938044258990275541962092341162602522202993782792835301376.000000"),
      // At the scratch buffer's edge: 63 characters fill it, 64 and 65 do
      // not fit, and none of them may lose its last character.
      NUMBER_ROW(0x1p183, "12259964326927110866866776217202473468949912977468817408.000000"),
      NUMBER_ROW(0x1p187, "196159429230833773869868419475239575503198607639501078528.000000"),
      NUMBER_ROW(-0x1p183, "-12259964326927110866866776217202473468949912977468817408.000000"),
      NUMBER_ROW(0x1p190, "1569275433846670190958947355801916604025588861116008628224.000000"),
  };
  for (const NumberTextRow& row : rows) {
    SCOPED_TRACE(row.expression);
    // Checked apart from the text, so that a cut number shows at once as two different lengths.
    EXPECT_EQ(std::strlen(row.expected), row.narrow.size());
    EXPECT_EQ(row.expected, row.narrow);
    EXPECT_EQ(Widen(row.expected), row.wide);
  }
}

// Each thread formats its own range and checks every text: with one buffer
// for the whole process, threads would read each other's digits.
struct FormatWork {
  int first;
  HANDLE start;
  // Written by the owning thread alone and read by the test after that thread has ended, so a
  // plain increment is enough.
  LONG wrong;
};
// Must stay at or below the 1000000 between two threads' first numbers, or their ranges would
// overlap and a number read from another thread could pass as the right one.
constexpr int kFormatsPerThread = 20000;

// Waits for the common start, then counts mismatches instead of asserting; the test judges the
// count after the wait. The return value is not looked at.
DWORD WINAPI FormatRange(void* parameter) {
  FormatWork& work = *static_cast<FormatWork*>(parameter);
  ::WaitForSingleObject(work.start, INFINITE);
  for (int n = work.first; n < work.first + kFormatsPerThread; ++n) {
    const std::string expected = std::to_string(n);
    // A number that is wrong in both families counts once, because || stops at the first mismatch.
    if (ToString(n) != expected || ToWString(n) != Widen(expected)) ++work.wrong;
  }
  return 0;
}

TEST(NumberToText, ThreadsFormattingAtOnceEachGetTheirOwnNumber) {
  constexpr int kThreads = 4;
  // Manual-reset: one SetEvent releases all the threads and the event stays set for one that
  // arrives late. An auto-reset event would let a single thread through.
  HANDLE start = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, start);
  FormatWork work[kThreads];
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // Filled before the thread is created, since the thread gets a pointer to this very entry and
    // reads it from then on. Thread 2, for example, formats 2000000 to 2019999.
    work[i] = FormatWork{i * 1000000, start, 0};
    threads[i] = ::CreateThread(nullptr, 0, FormatRange, &work[i], 0, nullptr);
    ASSERT_NE(nullptr, threads[i]);
  }
  ::SetEvent(start);
  // Waits for all threads, at most 60 seconds. A timeout gives another value than WAIT_OBJECT_0,
  // so a hang becomes a failure.
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(kThreads, threads, TRUE, 60000)) << "watchdog";
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(0, work[i].wrong) << "thread " << i;
    ::CloseHandle(threads[i]);
  }
  ::CloseHandle(start);
}

// `expected` is 64 bits wide so that one row type serves each integer parse; CheckParse casts it
// to the result type.
struct IntParseRow {
  const char* text;
  int64_t expected;
};

// Runs one integer parse over its rows, narrow and wide.
template <typename Result>
void CheckParse(const char* name, Result (*narrow)(const std::string&), Result (*wide)(const std::wstring&),
                std::initializer_list<IntParseRow> rows) {
  for (const IntParseRow& row : rows) {
    SCOPED_TRACE(std::string(name) + "(\"" + row.text + "\")");
    // The cast matters for uint64_t, whose row holds -1 and is compared as 18446744073709551615.
    EXPECT_EQ(static_cast<Result>(row.expected), narrow(row.text));
    EXPECT_EQ(static_cast<Result>(row.expected), wide(Widen(row.text)));
  }
}

TEST(TextToNumber, IntegerParsesFollowTheAtoiRules) {
  // Leading blanks and one sign are taken, then digits up to the first other character: "12.9"
  // stops at the point, "0x1A" at the x. With no digit where one is due, as in "- 5", the result
  // is 0 and not an error.
  CheckParse<int32_t>("StrToInt32", StrToInt32, WStrToInt32,
                      {{"42", 42},
                       {"  \t\n+42", 42},
                       {"   -17abc", -17},
                       {"12.9", 12},
                       {"-2147483648", INT32_MIN},
                       {"abc", 0},
                       {"", 0},
                       {"- 5", 0},
                       {"0x1A", 0}});
  CheckParse<uint32_t>("StrToUInt32", StrToUInt32, WStrToUInt32, {{"-1", 4294967295u}, {"  77", 77}});
  // A value too large for the type keeps its low bits: 300 - 256 = 44, 255 - 256 = -1, -129 + 256
  // = 127. The 16-bit rows follow suit with 70000 - 65536 = 4464.
  CheckParse<int8_t>("StrToInt8", StrToInt8, WStrToInt8, {{"300", 44}, {"255", -1}, {"-129", 127}});
  CheckParse<uint8_t>("StrToUInt8", StrToUInt8, WStrToUInt8, {{"300", 44}, {"-1", 255}});
  CheckParse<int16_t>("StrToInt16", StrToInt16, WStrToInt16, {{"70000", 4464}, {"-32768", INT16_MIN}});
  CheckParse<uint16_t>("StrToUInt16", StrToUInt16, WStrToUInt16, {{"-1", 65535}, {"65537", 1}});
  // 4294967296 is 2^32, the first value whose low 32 bits are all zero: a parse through 32 bits
  // could not return it.
  CheckParse<int64_t>("StrToInt64", StrToInt64, WStrToInt64,
                      {{"4294967296x", int64_t(1) << 32},
                       {" -9223372036854775808", INT64_MIN},
                       {"+9223372036854775807", INT64_MAX},
                       {"z9", 0}});
  CheckParse<uint64_t>("StrToUInt64", StrToUInt64, WStrToUInt64, {{"-1", int64_t(-1)}, {"18", 18}});
}

TEST(TextToNumber, FloatingParsesFollowTheAtofRules) {
  const struct {
    const char* text;
    double expected;
  } rows[] = {
      {"1.5", 1.5}, {"  -1.5e3xyz", -1500.0}, {".25", 0.25}, {"+3.", 3.0}, {"abc", 0.0}, {"", 0.0}, {"1e-2", 0.01},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Compared exactly, without a tolerance: "1e-2" must give the same double as the literal 0.01.
    EXPECT_EQ(row.expected, StrToDouble(row.text));
    EXPECT_EQ(row.expected, WStrToDouble(Widen(row.text)));
    EXPECT_EQ(static_cast<float>(row.expected), StrToFloat(row.text));
    EXPECT_EQ(static_cast<float>(row.expected), WStrToFloat(Widen(row.text)));
  }
  // Narrowed to float: the double's extra precision is gone.
  EXPECT_EQ(0.1f, StrToFloat("0.1"));
  EXPECT_NE(0.1, static_cast<double>(StrToFloat("0.1")));
}

TEST(Trim, RemovesTheFourBlanksFromBothEndsOnly) {
  // Space, tab, carriage return and line feed are removed; vertical tab, form feed and the zero
  // byte stay. The zero-byte row is given its length, because a string made from the bare literal
  // would end at its first byte.
  const struct {
    std::string text;
    std::string expected;
  } rows[] = {
      {"", ""},
      {" \t\r\n \n", ""},
      {" \r\n two words\t \n", "two words"},
      {"a", "a"},
      {"a  b", "a  b"},
      {"\vx ", "\vx"},
      {" x\f", "x\f"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\x7f"
       "x",
       "\x7f"
       "x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    std::string narrow = row.text;
    Trim(narrow);
    EXPECT_EQ(row.expected, narrow);
    std::wstring wide = Widen(row.text);
    Trim(wide);
    EXPECT_EQ(Widen(row.expected), wide);
  }
  // Non-ASCII spaces are not among the four: the ideographic space (U+3000,
  // A1 A1 in code page 936) stays.
  std::wstring ideographic = L"\u3000x ";
  Trim(ideographic);
  EXPECT_EQ(L"\u3000x", ideographic);
  std::string gbkSpace = "\xA1\xA1x\t";
  Trim(gbkSpace);
  EXPECT_EQ("\xA1\xA1x", gbkSpace);
}

TEST(SplitString, AppendsOnlyNonEmptyPieces) {
  using Pieces = std::vector<std::string>;
  // Separators at the front, at the end or side by side yield no empty pieces, and a source
  // without a separator comes back whole.
  const struct {
    std::string source;
    std::string separator;
    Pieces expected;
  } rows[] = {
      {",a,,b,", ",", {"a", "b"}},
      {"a,b", ",", {"a", "b"}},
      {"abc", ",", {"abc"}},
      {"x--y", "--", {"x", "y"}},
      // The first two dashes match; the third begins the second piece.
      {"x---y", "--", {"x", "-y"}},
      {"----", "--", {}},
      {"", ",", {}},
      {",,,", ",", {}},
      // The search ends at the zero byte; the rest, zero byte included, is the
      // tail.
      {std::string("a,b\0c,d", 7), ",", {"a", std::string("b\0c,d", 5)}},
      // An empty separator matches nowhere.
      {"abc", "", {"abc"}},
      {"", "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.source) + " by " + testing::PrintToString(row.separator));
    Pieces pieces;
    SplitString(row.source, row.separator, pieces);
    EXPECT_EQ(row.expected, pieces);
  }
}

TEST(SplitString, KeepsWhatTheVectorHeldInFront) {
  // The empty element is there on purpose: only the pieces of this call are filtered, not what the
  // vector already holds.
  std::vector<std::string> pieces = {"old", ""};
  SplitString("|new|er|", "|", pieces);
  EXPECT_EQ((std::vector<std::string>{"old", "", "new", "er"}), pieces);
}

// "创建日志失败！" in its three encodings.
const char kGbk[] = "\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCA\xA7\xB0\xDC\xA3\xA1";
const wchar_t kUtf16[] = L"\u521B\u5EFA\u65E5\u5FD7\u5931\u8D25\uFF01";
const char kUtf8[] = "\xE5\x88\x9B\xE5\xBB\xBA\xE6\x97\xA5\xE5\xBF\x97\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81";

class CodePage936 : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a wrong locale gives this one
  // message instead of a mismatch in each byte comparison.
  void SetUp() override { ASSERT_EQ(936u, ::GetACP()) << "the suite runs under LC_ALL=zh_CN.UTF-8"; }
};

// One counting-form conversion: checks that the result is the out-pointer and
// the count is `expectedCount`, and returns the converted text.
template <typename From, typename To>
std::basic_string<To> CountingConvert(To* (*convert)(const From*, To**, int*), const From* source, int expectedCount) {
  To* out = nullptr;
  // No conversion can report -1, so a count that the call never wrote is noticed.
  int count = -1;
  To* result = convert(source, &out, &count);
  EXPECT_NE(nullptr, result);
  EXPECT_EQ(result, out);
  EXPECT_EQ(expectedCount, count) << "characters of the result, terminator included";
  // A string must not be built from a null pointer; a failed conversion, already reported above,
  // goes on as empty text.
  std::basic_string<To> text = result ? result : std::basic_string<To>();
  delete[] result;
  return text;
}

TEST_F(CodePage936, CountingFormsConvertBothWaysAndCountTheTerminator) {
  // The text has 7 characters: 7 + 1 = 8 wide units, 7 * 2 + 1 = 15 bytes in code page 936 and 7 *
  // 3 + 1 = 22 bytes in UTF-8, each with its terminator.
  EXPECT_EQ(kUtf16, CountingConvert(AnsiToWide, kGbk, 8));
  EXPECT_EQ(kGbk, CountingConvert(WideToAnsi, kUtf16, 15));
  EXPECT_EQ(kUtf8, CountingConvert(WideToUtf8, kUtf16, 22));
  EXPECT_EQ(kUtf16, CountingConvert(Utf8ToWide, kUtf8, 8));
}

TEST_F(CodePage936, PlainFormsConvertBothWays) {
  wchar_t* wide = AnsiToWide(kGbk);
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(std::wstring(kUtf16), std::wstring(wide));
  // Converts the first result back, so `wide` has to live until this call is done; each buffer is
  // then freed on its own.
  char* narrow = WideToAnsi(wide);
  ASSERT_NE(nullptr, narrow);
  EXPECT_EQ(std::string(kGbk), std::string(narrow));
  delete[] narrow;
  delete[] wide;
}

// Code page 936 characters whose bytes look like separators: 乗 is 81 5C (a
// backslash as trail byte), 亅 is 81 7C (a bar as trail byte); 爸 B0 D6 and
// 小 D0 A1 hold 中 (D6 D0) across their boundary.
#define CP936_JOU "\x81\x5C"
// Each character stays a literal of its own: a hex escape swallows all hex digits after it, so 5C
// followed by the letter b in one literal would be read as 5Cb. Neighbouring literals are joined
// only after their escapes are read.
#define CP936_JUE "\x81\x7C"
#define CP936_BA "\xB0\xD6"
#define CP936_XIAO "\xD0\xA1"
#define CP936_ZHONG "\xD6\xD0"

TEST_F(CodePage936, SplitStringStepsOverDoubleByteCharacters) {
  // Decoding the five byte pairs first proves that they are the characters the rows rely on;
  // otherwise a wrong byte would look like a fault in the splitting.
  wchar_t* characters = AnsiToWide(CP936_JOU CP936_JUE CP936_BA CP936_XIAO CP936_ZHONG);
  ASSERT_NE(nullptr, characters);
  const std::wstring decoded(characters);
  delete[] characters;
  ASSERT_EQ(L"\u4E57\u4E85\u7238\u5C0F\u4E2D", decoded) << "the bytes of the rows below";
  using Pieces = std::vector<std::string>;
  // The split may match only where a character begins. 爸小 is B0 D6 D0 A1: a plain byte search
  // would find 中 (D6 D0) at offset 1 and leave the halves B0 and A1, while stepping by characters
  // compares at offsets 0 and 2 only. In the last row the zero byte ends the search, so the bar
  // behind it does not split.
  const struct {
    const char* name;
    std::string source;
    std::string separator;
    Pieces expected;
  } rows[] = {
      {"backslash as trail byte", "a" CP936_JOU "b\\c", "\\", {"a" CP936_JOU "b", "c"}},
      {"backslash right after the character", CP936_JOU "\\x", "\\", {CP936_JOU, "x"}},
      {"bar as trail byte", CP936_JUE "|" CP936_JUE, "|", {CP936_JUE, CP936_JUE}},
      {"double-byte separator across two characters", CP936_BA CP936_XIAO, CP936_ZHONG, {CP936_BA CP936_XIAO}},
      {"double-byte separator between characters",
       CP936_BA CP936_ZHONG CP936_XIAO,
       CP936_ZHONG,
       {CP936_BA, CP936_XIAO}},
      {"separator of half a character", CP936_JOU "x", "\x81", {CP936_JOU "x"}},
      // A lead byte with nothing after it is a character of its own.
      {"lead byte at the end", "x|\x81", "|", {"x", "\x81"}},
      {"lead byte before the zero byte", std::string("x\x81\0|y", 5), "|", {std::string("x\x81\0|y", 5)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pieces pieces;
    SplitString(row.source, row.separator, pieces);
    EXPECT_EQ(row.expected, pieces);
  }
}

TEST(CodePageConversion, EmptySourceGivesTheTerminatorAlone) {
  wchar_t* wide = nullptr;
  int count = 0;
  ASSERT_NE(nullptr, AnsiToWide("", &wide, &count));
  // An empty source is a success with a count of 1, which sets it apart from a failure with its
  // null result and count of 0.
  EXPECT_EQ(1, count);
  EXPECT_EQ(L'\0', wide[0]);
  delete[] wide;
  char* narrow = nullptr;
  ASSERT_NE(nullptr, WideToUtf8(L"", &narrow, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ('\0', narrow[0]);
  delete[] narrow;
}

TEST(CodePageConversion, FailedConversionGivesNullAndLeavesTheOutPointer) {
  // Only the address is used: an out-pointer still equal to it was neither cleared nor replaced by
  // the failed call.
  wchar_t sentinel[1];
  wchar_t* wide = sentinel;
  int count = -1;
  EXPECT_EQ(nullptr, AnsiToWide(nullptr, &wide, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(sentinel, wide);
  char narrowSentinel[1];
  char* narrow = narrowSentinel;
  // Set again because the call above left 0, the very value expected next.
  count = -1;
  EXPECT_EQ(nullptr, WideToUtf8(nullptr, &narrow, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(narrowSentinel, narrow);
  // The plain form has no count, so the null result is the only sign of failure.
  EXPECT_EQ(nullptr, WideToAnsi(static_cast<const wchar_t*>(nullptr)));
}

}  // namespace
