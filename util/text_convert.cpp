#include "util/platform.h"

#include "util/text_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// What differs between the narrow and the wide family: the format literals,
// the bounded formatter and the C library's parses. Everything else is one
// template over the character type.
template <typename Char>
struct TextFamily;

template <>
struct TextFamily<char> {
  static constexpr const char* kInt = "%d";
  static constexpr const char* kInt64 = "%lld";
  static constexpr const char* kFixed = "%f";
  template <typename... Args>
  static int Format(char* out, size_t size, const char* format, Args... args) {
    return std::snprintf(out, size, format, args...);
  }
  // The parses are atoi's, atof's and their kin by contract: text that is no
  // number gives 0, and no error is reported (text_convert.h).
  static int ParseInt(const char* text) { return std::atoi(text); }  // NOLINT(cert-err34-c)
  static long long ParseInt64(const char* text) { return _atoi64(text); }
  static double ParseDouble(const char* text) { return std::atof(text); }  // NOLINT(cert-err34-c)
};

template <>
struct TextFamily<wchar_t> {
  static constexpr const wchar_t* kInt = L"%d";
  static constexpr const wchar_t* kInt64 = L"%lld";
  static constexpr const wchar_t* kFixed = L"%f";
  template <typename... Args>
  static int Format(wchar_t* out, size_t size, const wchar_t* format, Args... args) {
    return std::swprintf(out, size, format, args...);
  }
  static int ParseInt(const wchar_t* text) { return _wtoi(text); }
  static long long ParseInt64(const wchar_t* text) { return _wtoi64(text); }
  static double ParseDouble(const wchar_t* text) { return _wtof(text); }
};

// 63 characters and the terminator: every integer and every float fits.
constexpr size_t kScratchChars = 64;

// One scratch buffer per family and per thread. A buffer shared by the whole
// process would let two threads formatting at once read each other's text.
template <typename Char>
Char* Scratch() {
  thread_local Char buffer[kScratchChars];
  return buffer;
}

template <typename Char, typename Value>
std::basic_string<Char> FormatNumber(const Char* format, Value value) {
  Char* scratch = Scratch<Char>();
  std::fill(scratch, scratch + kScratchChars, Char(0));
  TextFamily<Char>::Format(scratch, kScratchChars, format, value);
  return std::basic_string<Char>(scratch);
}

// "%f" of a double of magnitude 1e55 or more needs more than 63 characters.
// Rather than cut the number to a wrong one, such a text is formatted straight
// into the returned string, sized by a narrow measurement (the text is ASCII,
// so both families need the same length).
template <typename Char>
std::basic_string<Char> FormatDouble(double value) {
  const int length = std::snprintf(nullptr, 0, "%f", value);
  if (length < 0 || static_cast<size_t>(length) < kScratchChars) return FormatNumber(TextFamily<Char>::kFixed, value);
  std::basic_string<Char> text(static_cast<size_t>(length), Char(0));
  // Writes length characters and the terminator into the string's own
  // terminator slot.
  TextFamily<Char>::Format(&text[0], text.size() + 1, TextFamily<Char>::kFixed, value);
  return text;
}

template <typename Char>
std::basic_string<Char> Int32Text(int32_t value) {
  return FormatNumber(TextFamily<Char>::kInt, value);
}
template <typename Char>
std::basic_string<Char> Int64Text(int64_t value) {
  return FormatNumber(TextFamily<Char>::kInt64, static_cast<long long>(value));
}

template <typename Char>
int32_t ParseInt32(const std::basic_string<Char>& text) {
  return TextFamily<Char>::ParseInt(text.c_str());
}
template <typename Char>
int64_t ParseInt64(const std::basic_string<Char>& text) {
  return TextFamily<Char>::ParseInt64(text.c_str());
}
template <typename Char>
double ParseDouble(const std::basic_string<Char>& text) {
  return TextFamily<Char>::ParseDouble(text.c_str());
}

template <typename Char>
void TrimBlanks(std::basic_string<Char>& text) {
  auto blank = [](Char c) { return c == Char(' ') || c == Char('\r') || c == Char('\n') || c == Char('\t'); };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

// The two system conversions, behind one signature each way: the size query
// (no buffer) and the conversion itself, of a zero-terminated source.
int CodePageConvert(UINT codePage, const char* source, wchar_t* out, int outChars) {
  return ::MultiByteToWideChar(codePage, 0, source, -1, out, outChars);
}
int CodePageConvert(UINT codePage, const wchar_t* source, char* out, int outChars) {
  return ::WideCharToMultiByte(codePage, 0, source, -1, out, outChars, nullptr, nullptr);
}

template <typename From, typename To>
To* ConvertCounting(UINT codePage, const From* source, To** out, int* count) {
  const int needed = CodePageConvert(codePage, source, static_cast<To*>(nullptr), 0);
  *count = needed;
  if (needed <= 0) return nullptr;
  To* buffer = new To[needed];
  CodePageConvert(codePage, source, buffer, needed);
  *out = buffer;
  return buffer;
}

template <typename From, typename To>
To* ConvertPlain(UINT codePage, const From* source) {
  To* buffer = nullptr;
  int count = 0;
  return ConvertCounting(codePage, source, &buffer, &count);
}

}  // namespace

std::string ToString(int32_t value) { return Int32Text<char>(value); }
std::string ToString(uint32_t value) { return Int32Text<char>(static_cast<int32_t>(value)); }
std::string ToString(long value) { return Int32Text<char>(static_cast<int32_t>(value)); }
std::string ToString(unsigned long value) { return Int32Text<char>(static_cast<int32_t>(value)); }
std::string ToString(int8_t value) { return Int32Text<char>(value); }
std::string ToString(uint8_t value) { return Int32Text<char>(value); }
std::string ToString(int16_t value) { return Int32Text<char>(value); }
std::string ToString(uint16_t value) { return Int32Text<char>(value); }
std::string ToString(int64_t value) { return Int64Text<char>(value); }
std::string ToString(uint64_t value) { return Int64Text<char>(static_cast<int64_t>(value)); }
std::string ToString(float value) { return FormatDouble<char>(value); }
std::string ToString(double value) { return FormatDouble<char>(value); }

std::wstring ToWString(int32_t value) { return Int32Text<wchar_t>(value); }
std::wstring ToWString(uint32_t value) { return Int32Text<wchar_t>(static_cast<int32_t>(value)); }
std::wstring ToWString(long value) { return Int32Text<wchar_t>(static_cast<int32_t>(value)); }
std::wstring ToWString(unsigned long value) { return Int32Text<wchar_t>(static_cast<int32_t>(value)); }
std::wstring ToWString(int8_t value) { return Int32Text<wchar_t>(value); }
std::wstring ToWString(uint8_t value) { return Int32Text<wchar_t>(value); }
std::wstring ToWString(int16_t value) { return Int32Text<wchar_t>(value); }
std::wstring ToWString(uint16_t value) { return Int32Text<wchar_t>(value); }
std::wstring ToWString(int64_t value) { return Int64Text<wchar_t>(value); }
std::wstring ToWString(uint64_t value) { return Int64Text<wchar_t>(static_cast<int64_t>(value)); }
std::wstring ToWString(float value) { return FormatDouble<wchar_t>(value); }
std::wstring ToWString(double value) { return FormatDouble<wchar_t>(value); }

int32_t StrToInt32(const std::string& text) { return ParseInt32(text); }
uint32_t StrToUInt32(const std::string& text) { return static_cast<uint32_t>(ParseInt32(text)); }
int8_t StrToInt8(const std::string& text) { return static_cast<int8_t>(ParseInt32(text)); }
uint8_t StrToUInt8(const std::string& text) { return static_cast<uint8_t>(ParseInt32(text)); }
int16_t StrToInt16(const std::string& text) { return static_cast<int16_t>(ParseInt32(text)); }
uint16_t StrToUInt16(const std::string& text) { return static_cast<uint16_t>(ParseInt32(text)); }
int64_t StrToInt64(const std::string& text) { return ParseInt64(text); }
uint64_t StrToUInt64(const std::string& text) { return static_cast<uint64_t>(ParseInt64(text)); }
float StrToFloat(const std::string& text) { return static_cast<float>(ParseDouble(text)); }
double StrToDouble(const std::string& text) { return ParseDouble(text); }

int32_t WStrToInt32(const std::wstring& text) { return ParseInt32(text); }
uint32_t WStrToUInt32(const std::wstring& text) { return static_cast<uint32_t>(ParseInt32(text)); }
int8_t WStrToInt8(const std::wstring& text) { return static_cast<int8_t>(ParseInt32(text)); }
uint8_t WStrToUInt8(const std::wstring& text) { return static_cast<uint8_t>(ParseInt32(text)); }
int16_t WStrToInt16(const std::wstring& text) { return static_cast<int16_t>(ParseInt32(text)); }
uint16_t WStrToUInt16(const std::wstring& text) { return static_cast<uint16_t>(ParseInt32(text)); }
int64_t WStrToInt64(const std::wstring& text) { return ParseInt64(text); }
uint64_t WStrToUInt64(const std::wstring& text) { return static_cast<uint64_t>(ParseInt64(text)); }
float WStrToFloat(const std::wstring& text) { return static_cast<float>(ParseDouble(text)); }
double WStrToDouble(const std::wstring& text) { return ParseDouble(text); }

void Trim(std::string& text) { TrimBlanks(text); }
void Trim(std::wstring& text) { TrimBlanks(text); }

wchar_t* AnsiToWide(const char* source, wchar_t** out, int* count) {
  return ConvertCounting(CP_ACP, source, out, count);
}
char* WideToAnsi(const wchar_t* source, char** out, int* count) { return ConvertCounting(CP_ACP, source, out, count); }
wchar_t* Utf8ToWide(const char* source, wchar_t** out, int* count) {
  return ConvertCounting(CP_UTF8, source, out, count);
}
char* WideToUtf8(const wchar_t* source, char** out, int* count) { return ConvertCounting(CP_UTF8, source, out, count); }
char* WideToAnsi(const wchar_t* source) { return ConvertPlain<wchar_t, char>(CP_ACP, source); }
wchar_t* AnsiToWide(const char* source) { return ConvertPlain<char, wchar_t>(CP_ACP, source); }

namespace {

// The bytes of the ANSI code page character at `p`, in text that ends at
// `end`: a lead byte and the byte after it are one character (as in the
// module-directory search), every other byte is one, and so is a lead byte
// with nothing after it.
size_t AnsiCharLength(const char* p, const char* end) {
  return ::IsDBCSLeadByte(static_cast<BYTE>(*p)) && p + 1 < end ? 2 : 1;
}

// The first occurrence of the `sepLength` bytes at `sep` in [from, end) that
// begins and ends on a character boundary, or null. Without double-byte
// characters every byte is a boundary and this is a plain substring search.
const char* FindWholeCharacters(const char* from, const char* end, const char* sep, size_t sepLength) {
  for (const char* p = from; static_cast<size_t>(end - p) >= sepLength; p += AnsiCharLength(p, end)) {
    if (std::memcmp(p, sep, sepLength) != 0) continue;
    const char* const matchEnd = p + sepLength;
    const char* boundary = p;
    while (boundary < matchEnd) boundary += AnsiCharLength(boundary, end);
    // A separator ending in half a character would cut the source's in two.
    if (boundary == matchEnd) return p;
  }
  return nullptr;
}

}  // namespace

void SplitString(const std::string& source, const std::string& separator, std::vector<std::string>& pieces) {
  const char* position = source.c_str();
  const char* const end = source.data() + source.size();
  // The search ends at the first zero byte; the rest is the tail.
  const char* const searchEnd = position + std::strlen(position);
  const char* const sep = separator.c_str();
  const size_t sepLength = std::strlen(sep);
  // An empty separator would match at the same place forever: it matches
  // nowhere instead.
  if (sepLength > 0) {
    for (const char* found = FindWholeCharacters(position, searchEnd, sep, sepLength); found;
         found = FindWholeCharacters(position, searchEnd, sep, sepLength)) {
      if (found != position) pieces.emplace_back(position, found);
      position = found + sepLength;
    }
  }
  if (position < end) pieces.emplace_back(position, end);
}
