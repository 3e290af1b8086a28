// Cross-process tests start the test program again as a named child routine:
//   korvane_<layer>_tests.exe --child NAME [ARGS...]
// runs the routine registered under NAME instead of the tests and exits with
// its result.
#pragma once

#include "util/platform.h"

using ChildMain = int (*)(int argc, char** argv);  // argv[0] is the first ARG

struct ChildRegistration {
  ChildRegistration(const char* name, ChildMain main);
};

#define KORVANE_CHILD(name)                                                   \
  static int ChildMain_##name(int argc, char** argv);                         \
  static ChildRegistration childRegistration_##name(#name, ChildMain_##name); \
  static int ChildMain_##name(int argc, char** argv)

bool RunChildIfAsked(int argc, char** argv, int* exitCode);

#include <string>

// Starts this program as child `name` with the given command-line tail.
// Returns the process handle (the caller closes it), or null.
HANDLE StartChild(const char* name, const char* args);
// The same with another copy of the test program, at `program`.
HANDLE StartChildProgram(const std::wstring& program, const char* name, const std::wstring& args);
