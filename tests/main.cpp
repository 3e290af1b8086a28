#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/crash_report.h"

int main(int argc, char** argv) {
  EndTheProcessOnACrash();  // a crash fails its test at once, children's too
  // The program doubles as the second process of cross-process tests.
  if (int code; RunChildIfAsked(argc, argv, &code)) return code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
