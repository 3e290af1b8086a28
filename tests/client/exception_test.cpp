// What a host sees when an allocation inside CreateKorvane or Start fails
// and the library's operator new throws std::bad_alloc, per architecture and
// per kind of host: exception_host.exe (tests/mingw_host), a MinGW host of
// the DLL that calls inside try/catch, and msvc_host.exe --fail-allocation
// (tests/msvc_host), a host in the platform's interface. Both make the DLL's
// first malloc of the call fail through its import table, so no test takes
// memory from the machine. include/korvane.h's Exceptions comment and the
// README state these outcomes.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "support/loopback.h"
#include "support/tool_process.h"

namespace {

struct Outcome {
  DWORD exitCode;
  const char* text;  // in standard output, or in standard error for std::terminate's words
  bool onStderr;
};

// Runs `program` with `args` then " create" and then " start PORT" (against
// a listener that the failing Start never reaches) and expects `outcome` of
// both.
void ExpectForCreateAndStart(const char* program, const std::string& args, const Outcome& outcome) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  for (const std::string& call : {std::string("create"), "start " + std::to_string(listener.port())}) {
    SCOPED_TRACE(std::string(program) + " " + args + call);
    const ToolRun run = RunTool(program, args + call);
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(outcome.exitCode, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, (outcome.onStderr ? run.err : run.out).find(outcome.text)) << run.out << run.err;
  }
}

#ifdef _WIN64
// x64: GCC throws through the system's exception mechanism, which walks
// every module's frames, so the exception reaches the host.

TEST(AllocationFailure, MinGWHostCatchesStdBadAllocFromTheDll) {
  ExpectForCreateAndStart("exception_host.exe", "", {0, "caught std::bad_alloc", false});
}

// To the platform's C++ handlers it is a foreign exception, the system's
// code 0x20474343 ("GCC"): left alone it reaches the top of the thread
// unhandled.
TEST(AllocationFailure, PlatformHostSeesAnUnhandledSystemExceptionOfCodeGcc) {
  ExpectForCreateAndStart("msvc_host.exe", "--fail-allocation ", {70, "unhandled exception 0x20474343", false});
}

// __try/__except on that code takes it, and the host goes on using the
// library.
TEST(AllocationFailure, PlatformHostCatchesItWithExceptAndGoesOn) {
  ExpectForCreateAndStart("msvc_host.exe", "--fail-allocation seh ", {0, "caught 0x20474343 with __except", false});
}

#else
// x86: korvane.dll's own static copy of GCC's unwinder does not see the
// frames of another module and finds no handler, so std::terminate ends the
// process inside the library (abort: status 3), whatever built the host.
const Outcome kTerminated = {3, "terminate called after throwing an instance of 'std::bad_alloc'", true};

TEST(AllocationFailure, StdTerminateEndsAMinGWHostThatCatches) {
  ExpectForCreateAndStart("exception_host.exe", "", kTerminated);
}

TEST(AllocationFailure, StdTerminateEndsAPlatformHost) {
  ExpectForCreateAndStart("msvc_host.exe", "--fail-allocation ", kTerminated);
}
#endif

}  // namespace
