// The suite's own Wine prefix, as scripts/lib/preamble.sh makes it: a test
// program that crashes ends at once, its fault reported on standard error,
// instead of waiting in Wine's crash dialog until CTest's time-out.
#include "util/platform.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

DWORD WINAPI ReadAddressSixteen(void*) {
  volatile int* const nowhere = reinterpret_cast<int*>(0x10);
  return static_cast<DWORD>(*nowhere);
}

// A fault on a thread other than the main one, the main thread waiting for
// it: the case in which a debugger that waits holds the whole process.
KORVANE_CHILD(crash_on_a_thread) {
  (void)argc;
  (void)argv;
  HANDLE thread = ::CreateThread(nullptr, 0, ReadAddressSixteen, nullptr, 0, nullptr);
  if (!thread) return 2;
  ::WaitForSingleObject(thread, INFINITE);
  return 0;
}

TEST(TestPrefix, ProgramCrashingOnAThreadEndsAtOnceWithItsFault) {
  HANDLE child = StartChild("crash_on_a_thread", nullptr);
  ASSERT_NE(nullptr, child);
  const DWORD ended = ::WaitForSingleObject(child, 30000);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(child, 1);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ended) << "the crash waited in the debugger";
  DWORD code = 0;
  ::GetExitCodeProcess(child, &code);
  ::CloseHandle(child);
  EXPECT_NE(0u, code);
  EXPECT_NE(2u, code);
}

}  // namespace
