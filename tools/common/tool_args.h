// Command-line and output helpers shared by kvserver and kvclient.
//
// Header only and free of the library's internal headers, so that a tool
// includes it without taking on a layer: kvclient is a host built on the
// public header and the DLL, and of the code base uses only util's
// header-only handle owner (util/unique_handle.h).
//
// Every parser is strict: the whole text must be consumed and a value out of
// range is an error, so a typo never turns silently into another number or
// address.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>

namespace tools {

// Lines end in "\n" alone, on a console as on a pipe: scripts that read the
// tools' output (under Wine, from Unix) get no stray carriage returns.
inline void UseBinaryOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// 0 to 15 for a hexadecimal digit, -1 for anything else.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, or hexadecimal after "0x"/"0X". False on an empty text, a stray
// character, or a value above `max`.
inline bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
  if (text == nullptr || *text == '\0') return false;
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
    if (*text == '\0') return false;
  }
  unsigned long long value = 0;
  for (; *text; ++text) {
    const int digit = HexDigit(*text);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    const unsigned long long next = static_cast<unsigned>(digit);
    // value * base + next > max, asked without overflow: a digit above `max`
    // is over at once, and only then is `max - next` free of wrapping.
    if (next > max || value > (max - next) / base) return false;
    value = value * base + next;
  }
  *out = value;
  return true;
}

template <class T>
bool ParseTo(const char* text, unsigned long long max, T* out) {
  unsigned long long value;
  if (!ParseNumber(text, max, &value)) return false;
  *out = static_cast<T>(value);
  return true;
}

// Dotted IPv4 text, exactly four decimal parts of 0 to 255 ("127.0.0.1").
// Stricter than inet_addr, which also takes "127.1" or octal parts and turns
// anything it cannot read into 255.255.255.255.
inline bool IsDottedIPv4(const char* text) {
  if (text == nullptr) return false;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    unsigned value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      value = value * 10 + static_cast<unsigned>(*text - '0');
      if (++digits > 3 || value > 255) return false;
    }
    if (digits == 0) return false;
  }
  return *text == '\0';
}

// Hex digits, two per byte, into `out` (room for `capacity` bytes). False on
// an odd count, a non-hex character or more than `capacity` bytes.
inline bool ParseHexBytes(const char* text, unsigned char* out, size_t capacity, size_t* length) {
  const size_t digits = std::strlen(text);
  if (digits % 2 != 0 || digits / 2 > capacity) return false;
  for (size_t i = 0; i < digits; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  *length = digits / 2;
  return true;
}

// Dumps `length` bytes as `hexdump -C` does: offset, 16 bytes in two groups
// of eight, then the printable ASCII between bars.
inline void HexDump(FILE* out, const unsigned char* data, size_t length) {
  for (size_t row = 0; row < length; row += 16) {
    char line[80];  // 8 + 2 + 16 * 3 + 1 + 2 + 16 + 2 + 1 = 80 at most
    int used = std::snprintf(line, sizeof line, "%08x ", static_cast<unsigned>(row));
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) line[used++] = ' ';
      if (row + i < length)
        used += std::snprintf(line + used, sizeof line - used, " %02x", data[row + i]);
      else
        used += std::snprintf(line + used, sizeof line - used, "   ");
    }
    used += std::snprintf(line + used, sizeof line - used, "  |");
    for (size_t i = 0; i < 16 && row + i < length; ++i) {
      const unsigned char c = data[row + i];
      line[used++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    std::snprintf(line + used, sizeof line - used, "|");
    std::fprintf(out, "%s\n", line);
  }
}

}  // namespace tools
