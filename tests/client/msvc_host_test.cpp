// The library from code built in the platform's C++ interface (Visual C++'s;
// here clang for i686- or x86_64-pc-windows-msvc, the build's architecture,
// see tests/msvc_host): a whole host against an echo server, and a logger
// called through the library's view of ILog.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "log/log.h"
#include "readme_run.inc"
#include "support/tool_process.h"

namespace {

// kvserver, serving its one connection, exits with status 0 and reports
// `traffic` for it ("in 1 frames 13 bytes, out 1 frames 13 bytes").
void ExpectServerExitedHavingEchoed(CToolProcess& server, const char* traffic) {
  DWORD serverExit = 1;
  ASSERT_TRUE(server.WaitExit(kToolWatchdogMs, &serverExit)) << "kvserver did not exit";
  EXPECT_EQ(0u, serverExit) << server.Stderr();
  EXPECT_NE(std::string::npos, server.Stdout().find(traffic)) << server.Stdout();
}

// msvc_host.exe runs every operation of IKorvane and IPacket, reads the
// reserved block by value, installs a send hook and a logger, and releases
// the client; it prints a line for each failed check and exits with their
// number.
TEST(PlatformHost, RunsEveryOperationWithASendHookAgainstAnEchoServer) {
  CToolProcess server;
  unsigned short port = 0;
  ASSERT_TRUE(StartKvServer(&server, "--mode echo --max-connections 1", &port));
  const ToolRun host = RunTool("msvc_host.exe", std::to_string(port));
  ASSERT_TRUE(host.finished) << host.out << host.err;
  EXPECT_EQ(0u, host.exitCode) << host.out << host.err;
  EXPECT_NE(std::string::npos, host.out.find(" checks, 0 failed")) << host.out;
  // The three frames went out and came back whole: 3 + 4088 + 0 body bytes.
  ExpectServerExitedHavingEchoed(server, "in 3 frames 4115 bytes, out 3 frames 4115 bytes");
}

// The README's host example run by the two commands it shows beside it:
// kvserver on a port, then the example with the address and that port. Built
// by MinGW, and as a Visual C++ user builds it (clang-cl, /MD against the C
// runtime DLL, /W4 /WX; tests/vc_toolchain), as written and with stdcall as
// the default convention (/Gz). A free port stands in for the README's, which
// another program may hold; kvserver is told to end after the one connection,
// so that it reports what it echoed. The example sends one frame and prints
// the echo.
TEST(ReadmeExample, EchoesItsFrameAgainstKvserverAsItsTwoCommandsSayWithEitherCompiler) {
  for (const char* program : {"readme_host_example.exe", "readme_vc_host.exe", "readme_vc_host_gz.exe"}) {
    SCOPED_TRACE(program);
    CToolProcess server;
    unsigned short port = 0;
    ASSERT_TRUE(StartKvServer(&server, "--max-connections 1", &port));
    const ToolRun host = RunTool(program, std::string(KORVANE_README_HOST_ADDRESS) + " " + std::to_string(port));
    ASSERT_TRUE(host.finished) << host.out << host.err;
    EXPECT_EQ(0u, host.exitCode) << host.out << host.err;
    // The C runtime writes standard output in text mode: line ends are CR LF.
    EXPECT_NE(std::string::npos, host.out.find("tag 1 param 42, 5 bytes\r\n")) << host.out;
    ASSERT_NO_FATAL_FAILURE(ExpectServerExitedHavingEchoed(server, "in 1 frames 13 bytes, out 1 frames 13 bytes"));
  }
}

// Without an address and a port the example says how to run it, and connects
// nowhere.
TEST(ReadmeExample, WithoutAddressAndPortPrintsItsUsage) {
  for (const char* args : {"", "127.0.0.1", "127.0.0.1 0", "127.0.0.1 65536"}) {
    SCOPED_TRACE(args);
    const ToolRun host = RunTool("readme_host_example.exe", args);
    ASSERT_TRUE(host.finished) << host.out << host.err;
    EXPECT_EQ(2u, host.exitCode) << host.out << host.err;
    EXPECT_EQ("usage: host IP PORT\r\n", host.out);
  }
}

// The static part of the runtime those hosts link (tests/vc_toolchain/
// crt_startup.cpp) starts a program as Visual C++'s does: arguments, static
// constructors before main, atexit functions and static destructors after it
// in reverse order of registration, new and delete, dynamic_cast, and main's
// result as the exit status.
TEST(VisualCppHost, RuntimeStartsAndEndsAProgramInTheStandardsOrder) {
  const ToolRun run = RunTool("vc_runtime_check.exe", "one two");
  ASSERT_TRUE(run.finished) << run.out << run.err;
  EXPECT_EQ(42u, run.exitCode) << run.out << run.err;
  EXPECT_EQ(
      "construct first\r\nconstruct second\r\nmain 2 one two\r\nnew ok, dynamic_cast ok\r\n"
      "atexit\r\ndestroy second\r\ndestroy first\r\n",
      run.out);
  EXPECT_EQ("", run.err);
}

// A write past an array on the stack changes the /GS cookie: the check at the
// function's return ends the process with STATUS_STACK_BUFFER_OVERRUN.
TEST(VisualCppHost, RuntimeEndsAProgramWhoseStackCookieWasOverwritten) {
  const ToolRun run = RunTool("vc_runtime_check.exe", "overrun");
  ASSERT_TRUE(run.finished) << run.out << run.err;
  EXPECT_EQ(0xC0000409u, run.exitCode) << run.out << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("not caught")) << run.out;
}

// The library never writes to a logger; code built on it that writes through
// g_pLog calls the host's logger through the library's (GCC's) view of ILog.
// A logger from msvc_log.dll, compiled in the platform's interface, receives
// each call at the right operation with its variadic arguments intact.
class PlatformLogger : public testing::Test {
 protected:
  void SetUp() override {
    m_module = ::LoadLibraryA("msvc_log.dll");  // beside the test program
    ASSERT_NE(nullptr, m_module) << "error " << ::GetLastError();
    using Create = ILog*(__cdecl*)(char*, unsigned);
    auto create =
        reinterpret_cast<Create>(reinterpret_cast<void (*)()>(::GetProcAddress(m_module, "CreateRecordingLog")));
    ASSERT_NE(nullptr, create);
    m_log = create(m_text, sizeof m_text);
    ASSERT_NE(nullptr, m_log);
  }
  void TearDown() override {
    g_pLog = nullptr;
    if (m_log) {
      using Destroy = void(__cdecl*)(ILog*);
      auto destroy =
          reinterpret_cast<Destroy>(reinterpret_cast<void (*)()>(::GetProcAddress(m_module, "DestroyRecordingLog")));
      if (destroy) destroy(m_log);
    }
    if (m_module) ::FreeLibrary(m_module);
  }
  HMODULE m_module = nullptr;
  ILog* m_log = nullptr;
  char m_text[256] = {};
};

TEST_F(PlatformLogger, SetLogStoresItAndEachOperationRunsThroughTheLibrarysView) {
  IKorvane* client = CreateKorvane();
  client->SetLog(m_log);
  EXPECT_EQ(m_log, g_pLog);
  EXPECT_STREQ("", m_text);  // storing it called nothing

  struct Case {
    void (ILog::*operation)(const char*, ...);
    const char* expected;
  };
  const Case cases[] = {
      {&ILog::Error, "Error -7|seven|4000000000|beef|k"},
      {&ILog::Waring, "Waring -7|seven|4000000000|beef|k"},
      {&ILog::Record, "Record -7|seven|4000000000|beef|k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    m_text[0] = '\0';
    (g_pLog->*c.operation)("%d|%s|%lu|%x|%c", -7, "seven", 4000000000ul, 0xBEEFu, 'k');
    EXPECT_STREQ(c.expected, m_text);
  }
  client->SetLog(nullptr);
  EXPECT_EQ(nullptr, g_pLog);
  client->Release();
}

}  // namespace
