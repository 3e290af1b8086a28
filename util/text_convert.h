// Number and text conversions: numbers to and from narrow and wide text,
// trimming, code page conversion between the ANSI code page, UTF-8 and UTF-16,
// and splitting at a separator.
//
// Narrow text is std::string in the system ANSI code page (936 on the systems
// the library is meant for); wide text is std::wstring in UTF-16.
//
// Threads: everything here may run on any number of threads at once. The
// number-to-text members format into a scratch buffer of the calling thread's
// own (one per family), so two threads formatting at once each get their own
// number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Number to text. Integers print with "%d" (64-bit ones as the whole signed
// 64-bit value), floats and doubles with "%f". The unsigned 32-bit and 64-bit
// members print their bits read as signed: 4294967295 gives "-1". 8-bit values
// print as numbers, not characters ('A' gives "65"). long and unsigned long
// (LONG, DWORD) are the 32-bit members under their other names.
std::string ToString(int32_t value);
std::string ToString(uint32_t value);
std::string ToString(long value);
std::string ToString(unsigned long value);
std::string ToString(int8_t value);
std::string ToString(uint8_t value);
std::string ToString(int16_t value);
std::string ToString(uint16_t value);
std::string ToString(int64_t value);
std::string ToString(uint64_t value);
std::string ToString(float value);
std::string ToString(double value);

std::wstring ToWString(int32_t value);
std::wstring ToWString(uint32_t value);
std::wstring ToWString(long value);
std::wstring ToWString(unsigned long value);
std::wstring ToWString(int8_t value);
std::wstring ToWString(uint8_t value);
std::wstring ToWString(int16_t value);
std::wstring ToWString(uint16_t value);
std::wstring ToWString(int64_t value);
std::wstring ToWString(uint64_t value);
std::wstring ToWString(float value);
std::wstring ToWString(double value);

// Text to number, by the C library's atoi/atof rules: leading white space,
// an optional sign, digits up to the first other character; no digits gives
// 0. Nothing reports an error. The 8-bit and 16-bit members keep the low bits
// of the 32-bit result ("300" gives 44 as an 8-bit value); out-of-range text
// gives what the C library gives.
int32_t StrToInt32(const std::string& text);
uint32_t StrToUInt32(const std::string& text);
int8_t StrToInt8(const std::string& text);
uint8_t StrToUInt8(const std::string& text);
int16_t StrToInt16(const std::string& text);
uint16_t StrToUInt16(const std::string& text);
int64_t StrToInt64(const std::string& text);
uint64_t StrToUInt64(const std::string& text);
float StrToFloat(const std::string& text);
double StrToDouble(const std::string& text);

int32_t WStrToInt32(const std::wstring& text);
uint32_t WStrToUInt32(const std::wstring& text);
int8_t WStrToInt8(const std::wstring& text);
uint8_t WStrToUInt8(const std::wstring& text);
int16_t WStrToInt16(const std::wstring& text);
uint16_t WStrToUInt16(const std::wstring& text);
int64_t WStrToInt64(const std::wstring& text);
uint64_t WStrToUInt64(const std::wstring& text);
float WStrToFloat(const std::wstring& text);
double WStrToDouble(const std::wstring& text);

// Removes space, carriage return, line feed and tab, and only those, from
// both ends. Interior blanks stay.
void Trim(std::string& text);
void Trim(std::wstring& text);

// Code page conversions of a zero-terminated source, terminator included.
// Each result is a new buffer from array new: the caller frees it with
// delete[]. Unrepresentable characters and invalid input get the system's
// default handling.
//
// Counting form: *count receives the size the conversion needs, in result
// characters with the terminator. When that is 0 (a failed conversion) the
// result is null and *out is left alone; otherwise *out and the result are
// the same new buffer.
wchar_t* AnsiToWide(const char* source, wchar_t** out, int* count);
char* WideToAnsi(const wchar_t* source, char** out, int* count);
wchar_t* Utf8ToWide(const char* source, wchar_t** out, int* count);
char* WideToUtf8(const wchar_t* source, char** out, int* count);
// Plain form: the new buffer, or null when the conversion fails.
char* WideToAnsi(const wchar_t* source);
wchar_t* AnsiToWide(const char* source);

// Appends to `pieces` the non-empty pieces of `source` between occurrences of
// `separator`; what `pieces` already holds stays in front. Both are text in
// the ANSI code page: the search steps over the source a character at a time
// (a lead byte and the byte after it are one character), so an occurrence
// begins and ends on character boundaries. In code page 936 the trail byte of
// a double-byte character (乗 is 81 5C, 亅 is 81 7C) is never taken for a `\`
// or `|` separator, and a double-byte separator (中, D6 D0) is not found
// across two characters (爸小, B0 D6 D0 A1). Text without lead bytes (ASCII,
// or any text under a single-byte code page) splits as a byte-wise search
// would. The search stops at the first zero byte of `source`; the rest after
// the last match, zero bytes included, is the tail. An empty separator
// matches nowhere, so a non-empty source is appended whole.
void SplitString(const std::string& source, const std::string& separator, std::vector<std::string>& pieces);
