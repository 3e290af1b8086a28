// The tools' strict number parser (tools/common/tool_args.h), row by row:
// every option of kvserver and kvclient and every field of a script line
// goes through it.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/tool_args.h"

namespace {

TEST(ToolArgs, ParseNumberTakesTheWholeTextUpToItsMaximumAndNoMore) {
  struct Row {
    const char* text;
    unsigned long long max;
    bool taken;
    unsigned long long value;  // when taken
  };
  const Row rows[] = {
      {"0", 0, true, 0},
      {"1", 0, false, 0},
      {"5", 5, true, 5},
      // A digit above a maximum below 15 (decimal 7 over 5, hex a over 9)
      // is refused, not wrapped round into a bound that lets it through.
      {"7", 5, false, 0},
      {"0xa", 9, false, 0},
      {"0xF", 14, false, 0},
      {"0xF", 15, true, 15},
      {"12", 9, false, 0},
      {"65535", 0xFFFF, true, 0xFFFF},
      {"65536", 0xFFFF, false, 0},
      {"0x10000", 0xFFFF, false, 0},
      {"0XfFfF", 0xFFFF, true, 0xFFFF},
      {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
      {"0x100000000", 0xFFFFFFFFu, false, 0},
      {"18446744073709551615", ULLONG_MAX, true, ULLONG_MAX},
      {"18446744073709551616", ULLONG_MAX, false, 0},
      {"0x10000000000000000", ULLONG_MAX, false, 0},
      {"", 100, false, 0},
      {"0x", 100, false, 0},
      {"12a", 100, false, 0},
      {"0xg", 100, false, 0},
      {"-1", 100, false, 0},
      {" 1", 100, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + row.text + "' up to " + std::to_string(row.max));
    unsigned long long value = 12345;
    EXPECT_EQ(row.taken, tools::ParseNumber(row.text, row.max, &value));
    EXPECT_EQ(row.taken ? row.value : 12345u, value);  // a refused text leaves the target alone
  }
}

}  // namespace
