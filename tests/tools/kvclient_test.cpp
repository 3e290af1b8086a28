// kvclient against kvserver, and both tools' answers to bad input: a
// non-zero status and one line on standard error.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "korvane.h"
#include "net/net_socket.h"
#include "support/net_test_access.h"
#include "support/tool_process.h"

namespace {

class KvClientTest : public testing::Test {
 protected:
  // The assertion leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void StartServer(const std::string& args) { ASSERT_TRUE(StartKvServer(&m_server, args, &m_port)); }

  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

  ToolRun Client(const std::string& args, const std::string& input = std::string()) {
    return RunTool("kvclient.exe", "127.0.0.1 " + std::to_string(m_port) + " " + args, input);
  }

  // Works when the server ends by itself, which is why the tests start it with --max-connections
  // equal to the number of client runs they make. Call it after those runs. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string ServerOutputAtExit() {
    DWORD code = 0;
    EXPECT_TRUE(m_server.WaitExit(kToolWatchdogMs, &code)) << "kvserver did not exit";
    EXPECT_EQ(0u, code) << m_server.Stderr();
    return m_server.Stdout();
  }

  CToolProcess m_server;
  unsigned short m_port = 0;
};

// A macro rather than a function, so that a failure is reported at the caller's line. Both
// arguments are evaluated again for the message when the check fails.
#define EXPECT_CONTAINS(haystack, needle) \
  EXPECT_NE(std::string::npos, std::string(haystack).find(needle)) << "missing: " << (needle) << "\nin:\n" << (haystack)

// ---- --script files ------------------------------------------------------

// A script in a file of its own in the temporary folder, deleted with the
// object. path() is empty when the file could not be written.
class CScriptFile {
 public:
  explicit CScriptFile(const std::string& text) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    const DWORD length = ::GetTempPathA(MAX_PATH, folder);
    // With 0 as its number argument GetTempFileNameA also creates the file, so the name is already
    // taken when it returns and a failed write has a file to delete.
    if (length == 0 || length >= MAX_PATH || !::GetTempFileNameA(folder, "kvs", 0, name)) return;
    m_path = name;
    // Binary mode keeps line ends as the test wrote them; text mode would turn every LF into CR LF
    // and spoil the mixed-ending case.
    FILE* file = std::fopen(name, "wb");
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed before the delete below and before the client opens the script, since an open file
    // can block both on Windows.
    if (file) std::fclose(file);
    if (!written) {
      ::DeleteFileA(name);
      m_path.clear();
    }
  }
  ~CScriptFile() {
    if (!m_path.empty()) ::DeleteFileA(m_path.c_str());
  }
  // A copy would delete the same file a second time, and possibly while the other object's script
  // is still in use.
  CScriptFile(const CScriptFile&) = delete;
  CScriptFile& operator=(const CScriptFile&) = delete;

  const std::string& path() const { return m_path; }
  // Quoted because the path of the temporary folder may contain spaces.
  std::string Arg() const { return "--script \"" + m_path + "\""; }

 private:
  std::string m_path;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test must come first: the sizes are unsigned, so a tail longer than the text would
  // make the subtraction wrap round.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every `from` in *text replaced by `to`.
void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// ---- runs against kvserver ---------------------------------------------

// One run of kvclient against a kvserver of its own, and what it must show.
// In the expected texts "{address}" stands for the server's ADDRESS:PORT and
// "{script}" for the path of the run's script file; a null text is not
// checked.
struct ClientRun {
  const char* name;    // the test's name
  const char* server;  // kvserver's arguments
  const char* script;  // the script file's text; null for a run without one
  const char* client;  // kvclient's arguments after ADDRESS PORT
  const char* input;   // its standard input
  DWORD status;
  const char* out;                     // the whole standard output
  std::vector<const char*> outHas;     // each somewhere in standard output
  const char* outEnds;                 // how standard output ends
  const char* err;                     // the whole standard error
  std::vector<const char*> serverHas;  // each in kvserver's output, which then must exit with 0
};

void PrintTo(const ClientRun& run, std::ostream* out) { *out << run.name; }

const ClientRun kClientRuns[] = {
    // Every frame is printed when it goes out, then every echo when it comes
    // back, in order; the whole output is fixed.
    {"SendsFramesFromArgumentsAndStdinAndDumpsTheEchoes",
     "--max-connections 1",
     nullptr,
     "--send 1:100:hello --send-hex 2:0x200:00ff41 --send 3:300: --stdin",
     "# comment\n4 5 two  words\n\n6 0x7 hex:7a\r\n",
     0,
     "connected to {address}\n"
     "-> tag 1 param 100 length 5\n"
     "00000000  68 65 6c 6c 6f                                    |hello|\n"
     "-> tag 2 param 512 length 3\n"
     "00000000  00 ff 41                                          |..A|\n"
     "-> tag 3 param 300 length 0\n"
     "-> tag 4 param 5 length 10\n"
     "00000000  74 77 6f 20 20 77 6f 72  64 73                    |two  words|\n"
     "-> tag 6 param 7 length 1\n"
     "00000000  7a                                                |z|\n"
     "<- tag 1 param 100 length 5\n"
     "00000000  68 65 6c 6c 6f                                    |hello|\n"
     "<- tag 2 param 512 length 3\n"
     "00000000  00 ff 41                                          |..A|\n"
     "<- tag 3 param 300 length 0\n"
     "<- tag 4 param 5 length 10\n"
     "00000000  74 77 6f 20 20 77 6f 72  64 73                    |two  words|\n"
     "<- tag 6 param 7 length 1\n"
     "00000000  7a                                                |z|\n",
     {},
     nullptr,
     "",
     {"in 5 frames 59 bytes, out 5 frames 59 bytes"}},
    // Bulk at both ends of the body's range.
    {"BulkCountsAndChecksEveryEchoOfEmptyBodies",
     "--max-connections 1",
     nullptr,
     "--bulk 200 --window 16 --size 0",
     "",
     0,
     nullptr,
     {"bulk: 200/200 frames echoed\n", "bulk: 200 frames of 0 bytes echoed in ", " frames/s"},
     nullptr,
     nullptr,
     {"in 200 frames 1600 bytes, out 200 frames 1600 bytes"}},
    {"BulkCountsAndChecksEveryEchoOfFullBodies",
     "--max-connections 1",
     nullptr,
     "--bulk 200 --window 16 --size 4088",
     "",
     0,
     nullptr,
     {"bulk: 200/200 frames echoed\n", "bulk: 200 frames of 4088 bytes echoed in ", " frames/s"},
     nullptr,
     nullptr,
     {"in 200 frames 819200 bytes, out 200 frames 819200 bytes"}},
    // A source server answers with frames of its own: not the echoes bulk
    // waits for, which must be told, not counted.
    {"BulkRejectsAnAnswerThatIsNotTheEcho",
     "--mode source --count 5 --size 64 --max-connections 1",
     nullptr,
     "--bulk 5 --size 64",
     "",
     4,
     nullptr,
     {},
     nullptr,
     "kvclient: echo 0 differs from the frame sent\n",
     {}},
    {"BulkWithoutEchoCountsFramesWritten",
     "--mode sink --max-connections 1",
     nullptr,
     "--bulk 300 --size 100 --no-echo",
     "",
     0,
     nullptr,
     {"bulk: 300/300 frames written\n"},
     nullptr,
     nullptr,
     {"in 300 frames 32400 bytes"}},
    {"ReportsTheServersCloseAfterItsFrames",
     "--mode source --count 2 --size 3 --max-connections 1",
     nullptr,
     "",
     "",
     0,
     "connected to {address}\n"
     "<- tag 1 param 0 length 3\n"
     "00000000  00 01 02                                          |...|\n"
     "<- tag 1 param 1 length 3\n"
     "00000000  01 02 03                                          |...|\n"
     "server closed the connection\n",
     {},
     nullptr,
     nullptr,
     {}},
    {"CloseBeforeTheExpectedFramesFails",
     "--mode source --count 1 --size 3 --max-connections 1",
     nullptr,
     "--expect 3",
     "",
     3,
     nullptr,
     {},
     nullptr,
     "kvclient: the server closed after 1 of 3 frames\n",
     {}},
    {"MissingEchoesTimeOut",
     "--mode sink --max-connections 1",
     nullptr,
     "--send 1:1:x --wait 300",
     "",
     3,
     nullptr,
     {},
     nullptr,
     "kvclient: timed out after 300 ms with 0 of 1 frames received\n",
     {}},
    // Two frames in flight, then one request and its answer; a comment, blank
    // and indented lines, hex in either case and a line ending in CR LF.
    {"ScriptWhoseAnswersAllMatchExitsZero",
     "--max-connections 1",
     "# two at once\n"
     "send 1 100 hello\n"
     "  send 2 0x200 hex:00ff41\n"
     "\n"
     "expect 1 100 hello\n"
     "expect 2 512 hex:00FF41\n"
     "send 3 3\r\n"
     "expect 0x3 3 hex:\n",
     "--script \"{script}\"",
     "",
     0,
     "connected to {address}\n"
     "-> tag 1 param 100 length 5\n"
     "00000000  68 65 6c 6c 6f                                    |hello|\n"
     "-> tag 2 param 512 length 3\n"
     "00000000  00 ff 41                                          |..A|\n"
     "<- tag 1 param 100 length 5\n"
     "00000000  68 65 6c 6c 6f                                    |hello|\n"
     "<- tag 2 param 512 length 3\n"
     "00000000  00 ff 41                                          |..A|\n"
     "-> tag 3 param 3 length 0\n"
     "<- tag 3 param 3 length 0\n"
     "script: 3 of 3 answers matched\n",
     {},
     nullptr,
     "",
     {"in 3 frames 32 bytes, out 3 frames 32 bytes"}},
    // A wrong body, a wrong param and a wrong length are each reported with
    // their line, and the script goes on past them to the end.
    {"ScriptReportsEveryDifferingAnswerWithItsLine",
     "--max-connections 1",
     "send 1 100 hello\n"
     "expect 1 100 hellO\n"
     "send 2 7 x\n"
     "expect 2 8 x\n"
     "send 3 3 ok\n"
     "expect 3 3 ok\n"
     "send 4 4 abc\n"
     "expect 4 4 ab\n",
     "--script \"{script}\"",
     "",
     4,
     nullptr,
     {"<- tag 4 param 4 length 3\n"},
     "script: 1 of 4 answers matched\n",
     "kvclient: {script} line 2: body byte 4 is 0x6f, expected 0x4f (tag 1 param 100 length 5)\n"
     "kvclient: {script} line 4: expected tag 2 param 8 length 1, got tag 2 param 7 length 1\n"
     "kvclient: {script} line 8: expected tag 4 param 4 length 2, got tag 4 param 4 length 3\n",
     {"in 4 frames"}},
};

class KvClientRun : public KvClientTest, public testing::WithParamInterface<ClientRun> {};

TEST_P(KvClientRun, AgainstKvServer) {
  const ClientRun& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartServer(row.server));
  std::unique_ptr<CScriptFile> script;
  if (row.script) {
    script = std::make_unique<CScriptFile>(row.script);
    ASSERT_FALSE(script->path().empty());
  }
  auto expand = [&](std::string text) {
    Replace(&text, "{address}", Address());
    if (script) Replace(&text, "{script}", script->path());
    return text;
  };
  const ToolRun run = Client(expand(row.client), row.input);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(row.status, run.exitCode) << run.err;
  if (row.out) {
    EXPECT_EQ(expand(row.out), run.out);
  }
  for (const char* part : row.outHas) EXPECT_CONTAINS(run.out, part);
  if (row.outEnds) {
    EXPECT_TRUE(EndsWith(run.out, row.outEnds)) << run.out;
  }
  if (row.err) {
    EXPECT_EQ(expand(row.err), run.err);
  }
  if (!row.serverHas.empty()) {
    const std::string output = ServerOutputAtExit();
    for (const char* part : row.serverHas) EXPECT_CONTAINS(output, part);
  }
}

INSTANTIATE_TEST_SUITE_P(KvClient, KvClientRun, testing::ValuesIn(kClientRuns),
                         [](const testing::TestParamInfo<ClientRun>& info) { return std::string(info.param.name); });

// A port that is bound but not listening refuses connections, and stays
// ours for the test so no other program can take it meanwhile.
unsigned short BoundPort(CNetSocket* socket) {
  EXPECT_TRUE(socket->Create(NSK_TCP));
  // Port 0 lets the system pick a free port, and getsockname then tells which. The number stays
  // reserved while the caller keeps the socket open, so the socket must outlive the runs that use
  // it.
  EXPECT_TRUE(socket->Bind(0, "127.0.0.1"));
  sockaddr_in bound = {};
  int length = sizeof bound;
  EXPECT_EQ(0, ::getsockname(NetTestAccess::Handle(*socket), reinterpret_cast<sockaddr*>(&bound), &length));
  return ::ntohs(bound.sin_port);
}

// ---- --script -------------------------------------------------------------

// The end of the connection as an answer, and answers that do not come.
TEST(KvClientScript, CloseAndMissingAnswers) {
  struct Case {
    const char* name;
    const char* server;  // kvserver arguments
    const char* script;
    const char* wait;
    DWORD status;
    std::vector<std::string> errors;  // each line after "kvclient: PATH line "
    const char* summary;
  };
  // An expect-close counts as an answer in the summary, so two frames and a close give 3 of 3. A
  // difference lets the script go on, but a missing answer ends it: in the third case the last
  // expect gets no report of its own. Cases that must time out wait 300 ms, the others up to 5000.
  const Case cases[] = {
      {"the close comes where expected",
       "--mode source --count 2 --size 3",
       "expect 1 0 hex:000102\nexpect 1 1 hex:010203\nexpect-close\n",
       "5000",
       0,
       {},
       "3 of 3"},
      {"a frame comes instead of the close",
       "--mode source --count 2 --size 3",
       "expect 1 0 hex:000102\nexpect-close\n",
       "5000",
       4,
       {"2: expected the server to close, got tag 1 param 1 length 3"},
       "1 of 2"},
      {"the close comes instead of a frame",
       "--mode source --count 1 --size 3",
       "expect 1 0 hex:000102\nexpect 1 1 hex:010203\nexpect 1 2 hex:020304\n",
       "5000",
       3,
       {"2: expected tag 1 param 1 length 3, but the server closed the connection"},
       "1 of 3"},
      {"no answer in time",
       "--mode sink",
       "send 1 1 x\nexpect 1 1 x\n",
       "300",
       3,
       {"2: no answer within 300 ms (expected tag 1 param 1 length 1)"},
       "0 of 1"},
      {"no close in time",
       "--mode echo",
       "send 1 1 x\nexpect 1 1 x\nexpect-close\n",
       "300",
       3,
       {"3: the server did not close within 300 ms"},
       "1 of 2"},
      {"a time-out after a difference gives the time-out status",
       "--mode echo",
       "send 1 1 x\nexpect 1 1 y\nexpect 2 2 z\n",
       "300",
       3,
       {"2: body byte 0 is 0x78, expected 0x79 (tag 1 param 1 length 1)",
        "3: no answer within 300 ms (expected tag 2 param 2 length 1)"},
       "0 of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CToolProcess server;
    unsigned short port = 0;
    // Each case starts its own server, because the modes differ and a server leaves after its one
    // connection.
    ASSERT_TRUE(StartKvServer(&server, std::string(c.server) + " --max-connections 1", &port));
    const CScriptFile script(c.script);
    ASSERT_FALSE(script.path().empty());
    const ToolRun run =
        RunTool("kvclient.exe", "127.0.0.1 " + std::to_string(port) + " --wait " + c.wait + " " + script.Arg());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(c.status, run.exitCode) << run.err;
    std::string errors;
    for (const std::string& line : c.errors) errors += "kvclient: " + script.path() + " line " + line + "\n";
    // The whole of standard error is compared, so an extra report fails the case as surely as a
    // missing one.
    EXPECT_EQ(errors, run.err);
    // The close may be noticed after the summary, so that need not be last.
    EXPECT_CONTAINS(run.out, std::string("\nscript: ") + c.summary + " answers matched\n");
    DWORD code = 0;
    // Waits for the server to leave before the next case starts; its exit status is not checked
    // here.
    EXPECT_TRUE(server.WaitExit(kToolWatchdogMs, &code)) << "kvserver did not exit";
  }
}

// The example script checked in beside kvclient, as the build copies it.
TEST_F(KvClientTest, ExampleEchoScriptPassesAgainstTheEchoServer) {
  const std::string path = BesideTestProgram("echo.kvs");
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  unsigned answers = 0;
  // Adds 1 for each line that starts with expect, which takes in expect-close as well. The number
  // is read from the script, so the script can gain answers without a change here, but an indented
  // expect would be missed.
  for (std::string line; std::getline(file, line);) answers += line.compare(0, 6, "expect") == 0;
  // A script without answers would otherwise pass with 0 of 0.
  ASSERT_GT(answers, 0u);
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 1"));
  const ToolRun run = Client("--script \"" + path + "\"");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(0u, run.exitCode) << run.err << run.out;
  EXPECT_EQ("", run.err);
  const std::string count = std::to_string(answers);
  EXPECT_TRUE(EndsWith(run.out, "script: " + count + " of " + count + " answers matched\n")) << run.out;
}

// A bad line is reported with its number before anything is sent: the port
// given refuses connections, so a run that got as far as connecting would
// end with another status and message.
TEST(ToolErrors, BadScriptLineGivesItsNumberAndStatusOne) {
  struct Case {
    std::string script;
    const char* message;  // after "kvclient: PATH line "
  };
  const Case cases[] = {
      {"send 1 2 x\nsned 1 2 x\n", "2: unknown command 'sned' (send, expect or expect-close)"},
      {"send 1\n", "1: send: expected 'TAG PARAM text' or 'TAG PARAM hex:HEX'"},
      {"expect 70000 1 x\n", "1: expect: TAG must be 0 to 65535"},
      {"expect 1 0x100000000 x\n", "1: expect: PARAM must be 0 to 4294967295"},
      {"# hex\nsend 1 1 hex:4g\n", "2: send: HEX must be pairs of hex digits, at most 4088 bytes"},
      {"send 1 1 " + std::string(PACKET_MAX_BODY + 1, 'x') + "\n", "1: send: the body is longer than 4088 bytes"},
      {"expect-close now\n", "1: expect-close takes nothing after it"},
      {"expect-close\n# a comment is fine\n\nsend 1 1 x\n", "4: nothing may follow expect-close"},
  };
  CNetSocket bound;
  const std::string port = std::to_string(BoundPort(&bound));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CScriptFile script(c.script);
    ASSERT_FALSE(script.path().empty());
    const ToolRun run = RunTool("kvclient.exe", "127.0.0.1 " + port + " " + script.Arg());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ("kvclient: " + script.path() + " line " + c.message + "\n", run.err);
    // A client that had connected would have printed its connected line here.
    EXPECT_EQ("", run.out);
  }
}

TEST(ToolErrors, KvClientReportsARefusedConnection) {
  CNetSocket bound;
  const std::string port = std::to_string(BoundPort(&bound));
  const ToolRun run = RunTool("kvclient.exe", "127.0.0.1 " + port + " --send 1:1:x");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(2u, run.exitCode);
  // rfind with position 0 matches at the start alone, so this checks a prefix and leaves the
  // system's error number open.
  EXPECT_EQ(0u, run.err.rfind("kvclient: cannot connect to 127.0.0.1:" + port + " (error ", 0)) << run.err;
  // Exactly one line break means that the error is told in a single line.
  EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
}

TEST(ToolErrors, KvServerReportsAPortInUse) {
  CNetSocket listener;
  const std::string port = std::to_string(BoundPort(&listener));
  // Binding reserves the port and listening puts it in real use, so the server started next with
  // the same number must fail.
  ASSERT_TRUE(listener.Listen(1));
  const ToolRun run = RunTool("kvserver.exe", "--port " + port);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(1u, run.exitCode);
  EXPECT_EQ(0u, run.err.rfind("kvserver: cannot listen on 127.0.0.1:" + port + " (error ", 0)) << run.err;
  EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
  EXPECT_EQ("", run.out);
}

TEST(ToolErrors, BadArgumentsGiveOneLineAndStatusOne) {
  struct Case {
    const char* program;
    std::string args;
    const char* input;
    const char* message;  // the line on standard error, after "program: "
  };
  // One byte over the limit: 4089 characters where 4088 are allowed.
  const std::string tooLong(PACKET_MAX_BODY + 1, 'x');
  const Case cases[] = {
      {"kvserver.exe", "--port 65536", "", "bad value '65536' for --port"},
      {"kvserver.exe", "--port", "", "--port needs a value"},
      {"kvserver.exe", "--mode loud", "", "bad value 'loud' for --mode"},
      {"kvserver.exe", "--bind 127.0.0", "", "cannot parse address '127.0.0' (dotted IPv4 expected)"},
      {"kvserver.exe", "--bind localhost", "", "cannot parse address 'localhost' (dotted IPv4 expected)"},
      {"kvserver.exe", "--mode source --size 4089", "", "bad value '4089' for --size"},
      {"kvserver.exe", "--count 3", "", "--count and --size apply to --mode source only"},
      {"kvserver.exe", "--frobnicate", "", "unknown argument '--frobnicate' (try --help)"},
      {"kvclient.exe", "", "", "expected ADDRESS PORT (try --help)"},
      {"kvclient.exe", "127.0.0.1", "", "expected ADDRESS PORT (try --help)"},
      {"kvclient.exe", "localhost 7000", "", "cannot parse address 'localhost' (dotted IPv4 expected)"},
      {"kvclient.exe", "127.0.0.256 7000", "", "cannot parse address '127.0.0.256' (dotted IPv4 expected)"},
      {"kvclient.exe", "127.0.0.1 0", "", "bad port '0' (1 to 65535)"},
      {"kvclient.exe", "127.0.0.1 70000", "", "bad port '70000' (1 to 65535)"},
      {"kvclient.exe", "127.0.0.1 7000 --send 1:2", "", "--send: expected TAG:PARAM:TEXT"},
      {"kvclient.exe", "127.0.0.1 7000 --send 65536:0:x", "", "--send: TAG must be 0 to 65535"},
      {"kvclient.exe", "127.0.0.1 7000 --send 1:-1:x", "", "--send: PARAM must be 0 to 4294967295"},
      {"kvclient.exe", "127.0.0.1 7000 --send 1:1:" + tooLong, "", "--send: the body is longer than 4088 bytes"},
      {"kvclient.exe", "127.0.0.1 7000 --send-hex 1:1:abc", "",
       "--send-hex: HEX must be pairs of hex digits, at most 4088 bytes"},
      {"kvclient.exe", "127.0.0.1 7000 --bulk 0", "", "bad value '0' for --bulk"},
      {"kvclient.exe", "127.0.0.1 7000 --bulk 5 --size 4089", "", "bad value '4089' for --size"},
      {"kvclient.exe", "127.0.0.1 7000 --wait", "", "--wait needs a value"},
      {"kvclient.exe", "127.0.0.1 7000 --frobnicate", "", "unknown option '--frobnicate' (try --help)"},
      {"kvclient.exe", "127.0.0.1 7000 --stdin", "1 2 fine\nnot-a-frame\n",
       "standard input line 2: expected 'TAG PARAM text' or 'TAG PARAM hex:HEX'"},
      {"kvclient.exe", "127.0.0.1 7000 --stdin", "1 2 hex:4g\n",
       "standard input line 1: HEX must be pairs of hex digits, at most 4088 bytes"},
      {"kvclient.exe", "127.0.0.1 7000 --script", "", "--script needs a value"},
      {"kvclient.exe", "127.0.0.1 7000 --script no-such.kvs", "",
       "cannot open script 'no-such.kvs' (No such file or directory)"},
      {"kvclient.exe", "127.0.0.1 7000 --script x.kvs --send 1:1:x", "",
       "--script cannot be combined with --send, --send-hex, --stdin or --expect"},
      {"kvclient.exe", "127.0.0.1 7000 --stdin --script x.kvs", "",
       "--script cannot be combined with --send, --send-hex, --stdin or --expect"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that the oversized body does not flood the failure message.
    SCOPED_TRACE(std::string(c.program) + " " + c.args.substr(0, 60));
    const ToolRun run = RunTool(c.program, c.args, c.input);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1u, run.exitCode);
    std::string name(c.program);
    // Drops four characters, so kvclient.exe becomes the kvclient that starts the error line.
    name.resize(name.size() - 4);  // without ".exe"
    EXPECT_EQ(name + ": " + c.message + "\n", run.err);
    EXPECT_EQ("", run.out);
  }
}

}  // namespace
