// A test program that crashes ends at once, its fault's code as its exit
// code and the fault written to standard error (support/crash_report.h),
// instead of waiting in Wine's debugger or ending as if it had passed.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/child_process.h"

namespace {

// Reads the int at `address`, which the caller makes 16: an address no
// process maps.
DWORD WINAPI ReadAddress(void* address) { return static_cast<DWORD>(*static_cast<volatile int*>(address)); }

// A fault on a thread other than the main one, the main thread waiting for
// it, in a process that has used std::thread: the case in which Wine's
// debugger either waits in its dialog or ends the process with exit code 0.
KORVANE_CHILD(crash_on_a_thread) {
  (void)argc;
  (void)argv;
  std::thread([] {}).join();
  HANDLE thread = ::CreateThread(nullptr, 0, ReadAddress, reinterpret_cast<void*>(0x10), 0, nullptr);
  if (!thread) return 2;
  ::WaitForSingleObject(thread, INFINITE);
  return 0;
}

TEST(TestPrograms, ACrashOnAnyThreadEndsTheProgramAtOnceWithTheFaultsCode) {
  HANDLE child = StartChild("crash_on_a_thread", nullptr);
  ASSERT_NE(nullptr, child);
  const DWORD ended = ::WaitForSingleObject(child, 30000);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(child, 1);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ended) << "the crash waited in the debugger";
  DWORD code = 0;
  ::GetExitCodeProcess(child, &code);
  ::CloseHandle(child);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
}

}  // namespace
