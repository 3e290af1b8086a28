#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
  // The program doubles as the second process of cross-process tests.
  if (int code; RunChildIfAsked(argc, argv, &code)) return code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
