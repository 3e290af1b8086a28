/*
 * Drives the HTML logger through real files and compares what lands on disk byte for byte: header,
 * entries, truncation, appending, concurrent writers and the message box shown when the file
 * cannot be opened. Most tests point a logger at a file in the fixture's scratch directory, write
 * entries, read the whole file back and walk it from one offset to the next. The expected elements
 * are built from the shared prefix constants plus the text and the closing tag. Tests that expect
 * a message box run the call on a second thread while the test thread finds and closes the box.
 * The last group checks path rules and the process-wide slot, which must be empty when each of its
 * fixture's tests starts.
 */
#include "util/platform.h"

#include "log/html_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/html_log_text.h"
#include "log/log.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/win_ui.h"

namespace {

// "创建日志失败！" in code page 936.
const std::string kCreateFailedText = "\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCA\xA7\xB0\xDC\xA3\xA1";

// The numbers are not padded with zeros, so Join(2024, '-', 3, 7) gives "2024-3-7". The header's
// stamp is compared in the same form.
std::string Join(int a, char separator, int b, int c) {
  return std::to_string(a) + separator + std::to_string(b) + separator + std::to_string(c);
}

class HtmlLog : public testing::Test {
 protected:
  std::wstring LogPath() const { return m_scratch.Path(L"log.html"); }
  std::string Content() const { return ReadWholeFile(LogPath()); }

  // A fixture member, so it outlives the loggers that the test bodies declare as locals.
  CTempDir m_scratch;
};

TEST_F(HtmlLog, FirstEntryCreatesTheFileWithTheHeaderThenTheEntry) {
  // The test cannot know the exact second the logger reads, so it takes the clock on both sides of
  // the entry. The stamp has to equal one of the two readings, which allows for one change of
  // second during the write.
  SYSTEMTIME before, after;
  ::GetLocalTime(&before);
  {
    CHtmlLog log;
    log.SetLogFile(LogPath().c_str(), 0);
    EXPECT_FALSE(FileExistsAt(LogPath())) << "the file opens with the first entry";
    log.Error("x");
  }
  ::GetLocalTime(&after);
  const std::string content = Content();
  const size_t header = HeaderLength(content);
  ASSERT_GT(header, 0u) << content;
  // The date and the time of some moment between the two readings.
  const std::string stamp = content.substr(kHeaderStart.size(), header - kHeaderStart.size() - 4);
  std::vector<std::string> stamps;
  for (const SYSTEMTIME& t : {before, after}) {
    stamps.push_back(Join(t.wYear, '-', t.wMonth, t.wDay) + " " + Join(t.wHour, ':', t.wMinute, t.wSecond));
  }
  if (stamps[0] == stamps[1]) {
    EXPECT_EQ(stamps[0], stamp);
  } else {
    EXPECT_TRUE(stamp == stamps[0] || stamp == stamps[1]) << stamp;
  }
  // The fixed part comes to 30 bytes, so a 14-character stamp such as "2024-3-7 9:5:2" makes a
  // header of 44.
  EXPECT_EQ(31u + stamp.size() - 1, header) << "31 bytes, the date and the time";
  EXPECT_EQ(kErrorPrefix + "x</div>", content.substr(header));
  EXPECT_EQ(42u, content.size() - header);
}

TEST_F(HtmlLog, EachEntryIsItsPrefixTheTextUnchangedAndTheClosingTag) {
  CHtmlLog log;
  log.SetLogFile(LogPath().c_str(), 0);
  // Gets the header into the file first, so that each row below adds exactly one element and the
  // growth in size is that element's length.
  log.Record("%s", "open");
  const struct {
    const char* name;
    std::function<void()> write;
    std::string element;
    // Literal lengths, a check that does not depend on the prefix constants. For "formatted", a
    // prefix of 36, 7 bytes of text and 6 for the closing tag make 49.
    size_t bytes;
  } rows[] = {
      {"Error x", [&] { log.Error("x"); }, kErrorPrefix + "x</div>", 42},
      {"Waring empty", [&] { log.Waring("%s", ""); }, kWaringPrefix + "</div>", 42},
      {"Record abc", [&] { log.Record("abc"); }, kRecordPrefix + "abc</div>", 45},
      {"formatted", [&] { log.Record("%d-%s-%.1f", 7, "y", 2.5); }, kRecordPrefix + "7-y-2.5</div>", 49},
      {"markup unescaped", [&] { log.Error("%s", "<b>&amp;</b><script>"); },
       kErrorPrefix + "<b>&amp;</b><script></div>", 61},
      {"code page 936 unchanged", [&] { log.Waring("%s", kCreateFailedText.c_str()); },
       kWaringPrefix + kCreateFailedText + "</div>", 56},
  };
  size_t sizeBefore = Content().size();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.write();
    const std::string content = Content();
    EXPECT_EQ(sizeBefore + row.bytes, content.size());
    EXPECT_EQ(row.element, content.substr(sizeBefore));
    sizeBefore = content.size();
  }
}

TEST_F(HtmlLog, TextLongerThan4095BytesIsCutTo4095) {
  CHtmlLog log;
  log.SetLogFile(LogPath().c_str(), 0);
  const std::string longText(5000, 'a');
  log.Record("%s", longText.c_str());
  // Expands to 4999 spaces and then the 7. The cut keeps the first 4095 characters, so the digit
  // is lost and only spaces are expected.
  log.Error("%5000d", 7);  // the format itself expands past the buffer
  const std::string content = Content();
  const size_t header = HeaderLength(content);
  const std::string first = kRecordPrefix + std::string(4095, 'a') + "</div>";
  const std::string second = kErrorPrefix + std::string(4095, ' ') + "</div>";
  EXPECT_EQ(first + second, content.substr(header));
}

TEST_F(HtmlLog, ExistingFileIsAppendedToAndEachLoggerAddsItsHeader) {
  {
    // Share mode 0 keeps everyone else out while this handle is open, so the block must end before
    // a logger opens the file.
    CFileHandle seed(LogPath().c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    DWORD written = 0;
    ASSERT_TRUE(seed.Write("EXISTING", 8, &written));
  }
  {
    CHtmlLog first;
    first.SetLogFile(LogPath().c_str(), 0);
    first.Record("one");
  }
  {
    CHtmlLog second;
    second.SetLogFile(LogPath().c_str(), 0);
    second.Record("two");
  }
  const std::string content = Content();
  ASSERT_EQ(0u, content.find("EXISTING"));
  // The search starts at offset 8, just past the seeded "EXISTING". From there `at` steps over
  // each header and element in turn.
  const size_t firstHeader = HeaderLength(content, 8);
  ASSERT_GT(firstHeader, 0u) << content;
  size_t at = 8 + firstHeader;
  const std::string one = kRecordPrefix + "one</div>";
  ASSERT_EQ(one, content.substr(at, one.size()));
  at += one.size();
  const size_t secondHeader = HeaderLength(content, at);
  ASSERT_GT(secondHeader, 0u) << content;
  EXPECT_EQ(kRecordPrefix + "two</div>", content.substr(at + secondHeader));
}

// Reads `content` from `*at` as the header paragraph and then the given
// elements, moving `*at` past them.
void ExpectHeaderThen(const std::string& content, size_t* at, const std::vector<std::string>& elements) {
  // A fatal assertion here leaves only this helper. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, or they would go on with an offset that was not moved.
  const size_t header = HeaderLength(content, *at);
  ASSERT_GT(header, 0u) << "a header at " << *at << " in " << content;
  *at += header;
  for (const std::string& element : elements) {
    ASSERT_EQ(element, content.substr(*at, element.size())) << "at " << *at << " in " << content;
    *at += element.size();
  }
}

// Two loggers on one file, each writing after the other's entries: every
// entry goes at the end as it stands, none over the other logger's.
TEST_F(HtmlLog, TwoLoggersOnOneFileKeepEachOthersEntries) {
  CHtmlLog first;
  first.SetLogFile(LogPath().c_str(), 0);
  CHtmlLog second;
  second.SetLogFile(LogPath().c_str(), 0);
  first.Record("first 1");
  second.Error("second 1");
  first.Record("first 2");
  second.Waring("second 2");
  first.Record("first 3");
  const std::string content = Content();
  size_t at = 0;
  // The second logger was configured before this entry was written, yet its header comes after it:
  // a header is written with its logger's first entry, not by SetLogFile.
  ASSERT_NO_FATAL_FAILURE(ExpectHeaderThen(content, &at, {kRecordPrefix + "first 1</div>"}));
  ASSERT_NO_FATAL_FAILURE(ExpectHeaderThen(content, &at,
                                           {kErrorPrefix + "second 1</div>", kRecordPrefix + "first 2</div>",
                                            kWaringPrefix + "second 2</div>", kRecordPrefix + "first 3</div>"}));
  EXPECT_EQ(content.size(), at) << content;
}

// Runs in a second process: argv[0] is the log file, argv[1] the text of the
// one entry its own logger writes there.
KORVANE_CHILD(HtmlLogAppend) {
  // Each failure has its own exit code, 2 for missing arguments and 3 for a path that cannot be
  // converted. The parent accepts only 0.
  if (argc < 2) return 2;
  wchar_t path[MAX_PATH] = {};
  if (::MultiByteToWideChar(CP_ACP, 0, argv[0], -1, path, MAX_PATH) == 0) return 3;
  CHtmlLog log;
  log.SetLogFile(path, 0);
  log.Record("%s", argv[1]);
  return 0;
}

TEST_F(HtmlLog, EntriesAnotherProcessAppendedMeanwhileStay) {
  CHtmlLog log;
  log.SetLogFile(LogPath().c_str(), 0);
  log.Record("before");
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
  for (const wchar_t* text : {L"child-1", L"child-2"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
    // The path is quoted so that spaces in it do not split it into several arguments. The entry
    // texts contain none and go bare.
    HANDLE child = StartChildProgram(self, "HtmlLogAppend", L"\"" + LogPath() + L"\" " + text);
    ASSERT_NE(nullptr, child);
    const DWORD waited = ::WaitForSingleObject(child, 60000);
    // Starts as a failure, so that an exit code that could not be read does not pass for success.
    // The handle is closed before the assertions, which may leave the test early.
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child, &exitCode);
    ::CloseHandle(child);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the child did not finish";
    ASSERT_EQ(0u, exitCode);
    log.Record("after");
  }
  const std::string content = Content();
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectHeaderThen(content, &at, {kRecordPrefix + "before</div>"}));
  // The child's logger is new and adds its own header. The parent's logger wrote its header with
  // "before", so "after" follows without another.
  ASSERT_NO_FATAL_FAILURE(
      ExpectHeaderThen(content, &at, {kRecordPrefix + "child-1</div>", kRecordPrefix + "after</div>"}));
  ASSERT_NO_FATAL_FAILURE(
      ExpectHeaderThen(content, &at, {kRecordPrefix + "child-2</div>", kRecordPrefix + "after</div>"}));
  EXPECT_EQ(content.size(), at) << content;
}

// A log of 4 GiB and more (sparse) is appended at its true end, not at its
// size's low 32 bits, which would overwrite its beginning.
TEST_F(HtmlLog, LogOf4GiBOrMoreIsAppendedAtItsTrueEnd) {
  // This is 4294967304, whose low 32 bits are 8. An append at offset 8 would spare "EXISTING" but
  // leave nothing at `size`, so the read of the tail is what catches it.
  const unsigned long long size = (4ull << 30) + 8;
  {
    CFileHandle seed(LogPath().c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    DWORD written = 0;
    ASSERT_TRUE(seed.Write("EXISTING", 8, &written));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the pointer and setting the end there extends the file without writing 4 GiB of data.
    ASSERT_TRUE(::SetFilePointerEx(seed.GetHandle(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(seed.GetHandle()));
  }
  {
    CHtmlLog log;
    log.SetLogFile(LogPath().c_str(), 0);
    log.Error("x");
  }
  CFileHandle check(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  char start[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(check.Read(start, 8, &got));
  EXPECT_EQ(0, std::memcmp(start, "EXISTING", 8));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  ASSERT_TRUE(::SetFilePointerEx(check.GetHandle(), at, nullptr, FILE_BEGIN));
  // Room enough for all that is appended: a header of at most 49 bytes, with a 19-character stamp,
  // and the 42-byte entry.
  char tail[128] = {};
  ASSERT_TRUE(check.Read(tail, sizeof tail, &got));
  const std::string appended(tail, got);
  const size_t header = HeaderLength(appended);
  ASSERT_GT(header, 0u) << appended;
  EXPECT_EQ(kErrorPrefix + "x</div>", appended.substr(header));
}

// One thread's parameters. The logger and the event are borrowed from the test, which waits for
// the threads before either goes away.
struct WriterWork {
  CHtmlLog* log;
  int thread;
  HANDLE start;
};
// WaitForMultipleObjects takes at most 64 handles, which bounds this count.
constexpr int kWriters = 8;
constexpr int kEntriesPerWriter = 500;

DWORD WINAPI WriteEntries(void* parameter) {
  const WriterWork& work = *static_cast<WriterWork*>(parameter);
  ::WaitForSingleObject(work.start, INFINITE);
  for (int i = 0; i < kEntriesPerWriter; ++i) {
    // The kind of entry follows from its number, and the reader relies on the same mapping through
    // `prefixes`. Entry 4, for instance, is a Waring because 4 % 3 is 1. Change both together.
    switch (i % 3) {
      case 0: work.log->Error("thread %d entry %d", work.thread, i); break;
      case 1: work.log->Waring("thread %d entry %d", work.thread, i); break;
      default: work.log->Record("thread %d entry %d", work.thread, i); break;
    }
  }
  return 0;
}

TEST_F(HtmlLog, EightThreadsWritingAtOnceLeaveEveryElementWhole) {
  CHtmlLog log;
  log.SetLogFile(LogPath().c_str(), 0);
  // Manual-reset, so that a single SetEvent releases all the writers at once. An auto-reset event
  // would let only one through.
  HANDLE start = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, start);
  WriterWork work[kWriters];
  HANDLE threads[kWriters];
  for (int t = 0; t < kWriters; ++t) {
    work[t] = WriterWork{&log, t, start};
    threads[t] = ::CreateThread(nullptr, 0, WriteEntries, &work[t], 0, nullptr);
    ASSERT_NE(nullptr, threads[t]);
  }
  ::SetEvent(start);
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(kWriters, threads, TRUE, 90000)) << "watchdog";
  for (HANDLE thread : threads) ::CloseHandle(thread);
  ::CloseHandle(start);

  const std::string content = Content();
  size_t at = HeaderLength(content);
  ASSERT_GT(at, 0u);
  ASSERT_EQ(std::string::npos, content.find(kHeaderStart, at)) << "one header";
  // The entry number expected next from each thread. Threads may interleave freely, but a lost,
  // repeated or reordered entry breaks its own thread's count.
  int next[kWriters] = {};
  int elements = 0;
  const std::string* prefixes[] = {&kErrorPrefix, &kWaringPrefix, &kRecordPrefix};
  while (at < content.size()) {
    const size_t end = content.find("</div>", at);
    ASSERT_NE(std::string::npos, end) << "a cut element at " << at;
    const std::string element = content.substr(at, end - at);
    int thread = -1, entry = -1;
    // The entry's text begins after the first ": " of the element, which ends the prefix.
    const size_t text = element.find(": ") + 2;
    ASSERT_EQ(2, std::sscanf(element.c_str() + text, "thread %d entry %d", &thread, &entry)) << element;
    ASSERT_TRUE(thread >= 0 && thread < kWriters) << element;
    // Each thread's entries in its own order, each element whole.
    ASSERT_EQ(next[thread], entry) << element;
    // Rebuilt in full and compared, because sscanf ignores whatever follows the second number and
    // does not look at the prefix.
    const std::string expected =
        *prefixes[entry % 3] + "thread " + std::to_string(thread) + " entry " + std::to_string(entry);
    ASSERT_EQ(expected, element);
    ++next[thread];
    ++elements;
    // Steps over the 6 characters of "</div>" to the start of the next element.
    at = end + 6;
  }
  EXPECT_EQ(kWriters * kEntriesPerWriter, elements);
}

// --- The message box of a log file that can be neither opened nor created.

struct BoxSeen {
  bool shown = false;
  std::string caption;
  std::string text;
};

DWORD WINAPI RunCall(void* parameter) {
  (*static_cast<std::function<void()>*>(parameter))();
  return 0;
}

// Runs `call` on a thread of its own, finds the message box it shows, reads
// its caption and text, and closes it with OK. Bounded: a box that never
// shows, or a call that does not return once the box is closed, fails.
BoxSeen CloseBoxShownBy(std::function<void()> call) {
  // A message box blocks the thread that shows it, hence the second thread for `call`. The checks
  // are EXPECT, not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  BoxSeen seen;
  HANDLE thread = ::CreateThread(nullptr, 0, RunCall, &call, 0, nullptr);
  EXPECT_NE(nullptr, thread);
  if (!thread) return seen;
  const std::string caption = ExecutablePath();
  const ULONGLONG deadline = ::GetTickCount64() + 30000;
  while (!seen.shown && ::GetTickCount64() < deadline) {
    if (HWND box = FindOwnWindow(caption)) {
      // The text and the caption are read before OK is posted, as the box and its controls are
      // gone once it is handled.
      char text[256] = {};
      ::GetWindowTextA(::GetDlgItem(box, 0xFFFF), text, sizeof text);
      char title[MAX_PATH] = {};
      ::GetWindowTextA(box, title, sizeof title);
      seen = BoxSeen{true, title, text};
      ::PostMessageA(box, WM_COMMAND, IDOK, 0);
      break;
    }
    // Serves both as the pause between polls and as the early way out. A finished thread's handle
    // stays signaled, so the wait after the loop then returns at once.
    if (::WaitForSingleObject(thread, 10) == WAIT_OBJECT_0) break;  // returned without a box
  }
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 30000)) << "the entry did not return after OK";
  ::CloseHandle(thread);
  return seen;
}

class HtmlLogBox : public HtmlLog {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command runs under xvfb-run)";
  }
};

TEST_F(HtmlLogBox, UnopenableFileShowsTheBoxDropsTheEntryAndRetries) {
  // The directory does not exist yet, which is what makes opening and creating the file fail.
  const std::wstring dir = m_scratch.Path(L"later");
  const std::wstring path = dir + L"\\log.html";
  std::unique_ptr<CHtmlLog> log(new CHtmlLog());
  log->SetLogFile(path.c_str(), 0);
  // Two rounds, to show that a failed open is not remembered: the second entry tries again and
  // brings up a box of its own.
  for (const char* entry : {"first", "second"}) {
    SCOPED_TRACE(entry);
    const BoxSeen seen = CloseBoxShownBy([&] { log->Error("%s", entry); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(kCreateFailedText, seen.text);
    EXPECT_EQ(ExecutablePath(), seen.caption);
    EXPECT_FALSE(FileExistsAt(path));
  }
  // Once the directory exists, the next entry opens the file; the dropped
  // entries are not in it.
  ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
  // No box is expected, but the helper still bounds the call: should one appear, it is closed and
  // the next check fails instead of the test hanging.
  const BoxSeen none = CloseBoxShownBy([&] { log->Error("third"); });
  EXPECT_FALSE(none.shown);
  // The logger is destroyed before the file is deleted, since Windows can refuse to delete a file
  // that is still open.
  log.reset();
  const std::string content = ReadWholeFile(path);
  ::DeleteFileW(path.c_str());
  ::RemoveDirectoryW(dir.c_str());
  EXPECT_EQ(kErrorPrefix + "third</div>", content.substr(HeaderLength(content)));
}

TEST_F(HtmlLogBox, UnconfiguredLoggerShowsTheBoxForEveryEntry) {
  CHtmlLog log;
  const BoxSeen seen = CloseBoxShownBy([&] { log.Record("dropped"); });
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(kCreateFailedText, seen.text);
}

// --- Configuration, the default logger and the process-wide slot.

TEST(HtmlLogConfig, SetLogFileConfiguresOnceAndChangesNothingAfter) {
  CHtmlLog unconfigured;
  EXPECT_EQ(L"", unconfigured.GetLogPath());
  unconfigured.SetLogFile(L"D:\\logs\\a.html", 3);
  EXPECT_EQ(L"D:\\logs\\a.html", unconfigured.GetLogPath()) << "taken as given, not joined to a directory";
  EXPECT_EQ(3, unconfigured.GetOption());
  unconfigured.SetLogFile(L"D:\\logs\\b.html", 4);
  EXPECT_EQ(L"D:\\logs\\a.html", unconfigured.GetLogPath());
  EXPECT_EQ(3, unconfigured.GetOption());

  // The constructor that takes a name already counts as the one configuration, so the later
  // SetLogFile changes neither path nor option.
  CHtmlLog named(L"named.html", 5);
  const std::wstring path = named.GetLogPath();
  named.SetLogFile(L"D:\\logs\\c.html", 6);
  EXPECT_EQ(path, named.GetLogPath());
  EXPECT_EQ(5, named.GetOption());
}

std::wstring ExecutableDirectory() {
  wchar_t module[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A result of MAX_PATH means the path was cut, and 0 that the query failed. Either leaves an
  // empty directory, because rfind then gives npos, and npos + 1 is 0.
  std::wstring directory(module, length < MAX_PATH ? length : 0);
  return directory.substr(0, directory.rfind(L'\\') + 1);
}

TEST(HtmlLogConfig, LogPathIsTheExecutablesDirectoryPlusTheName) {
  // Without this check an empty directory would go unnoticed: both sides of the comparison below
  // could then be the bare name.
  ASSERT_NE(L"", ExecutableDirectory());
  CHtmlLog log(L"run.html", 0);
  EXPECT_EQ(ExecutableDirectory() + L"run.html", log.GetLogPath());
}

TEST(HtmlLogConfig, LogPathRulesForEveryModulePath) {
  // Built to sit on either side of the limit: 3 + 247 + 9 is 259 characters, which fits MAX_PATH
  // with its terminator, and one more `d` makes 260, which does not.
  const std::wstring longest = L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 9, L'd') + L"\\host.exe";  // 259
  const std::wstring tooLong = L"C:\\" + std::wstring(MAX_PATH - 3 - 9, L'd') + L"\\host.exe";      // 260
  const struct {
    const char* name;
    std::wstring module;
    DWORD queryResult;
    std::wstring expected;
  } rows[] = {
      {"ordinary", L"C:\\app\\host.exe", 15, L"C:\\app\\run.html"},
      {"no backslash", L"host.exe", 8, L"run.html"},
      {"259 characters fit", longest, 259, longest.substr(0, longest.size() - 8) + L"run.html"},
      {"260 characters are cut", tooLong.substr(0, MAX_PATH), MAX_PATH, L"run.html"},
      {"failed query", L"", 0, L"run.html"},
  };
  ASSERT_EQ(259u, longest.size());
  ASSERT_EQ(260u, tooLong.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The module path and the query's result are passed in, so cut and failed queries can be
    // tested without running from such a path.
    EXPECT_EQ(row.expected, LogPathBesideModule(row.module.c_str(), row.queryResult, L"run.html"));
  }
}

// The tests below use the process-wide slot; each test runs in a process of
// its own, and each leaves the slot empty again.
class DefaultLog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, g_pLog);
    // The process ID keeps test processes running at the same time from sharing one file in the
    // executable's directory.
    m_name = L"korvane-default-" + std::to_wstring(::GetCurrentProcessId()) + L".html";
  }
  // Clears the pointer without deleting the logger, which may be a local of the test. A test that
  // had one created deletes it itself.
  void TearDown() override { g_pLog = nullptr; }

  std::wstring m_name;
};

TEST_F(DefaultLog, CreateDefaultLogInstallsALoggerBesideTheExecutable) {
  CreateDefaultLog(m_name.c_str());
  ASSERT_NE(nullptr, g_pLog);
  CHtmlLog* installed = static_cast<CHtmlLog*>(g_pLog);
  EXPECT_EQ(ExecutableDirectory() + m_name, installed->GetLogPath());
  EXPECT_EQ(0, installed->GetOption());
  g_pLog->Record("beside %s", "the executable");
  // The path has to be taken while the logger still exists, because the file is deleted only after
  // it.
  const std::wstring path = installed->GetLogPath();
  const std::string content = ReadWholeFile(path);
  delete installed;
  ::DeleteFileW(path.c_str());
  EXPECT_EQ(kRecordPrefix + "beside the executable</div>", content.substr(HeaderLength(content)));
}

TEST_F(DefaultLog, CreateDefaultLogWithALoggerInstalledDoesNothing) {
  // Never configured and never written to, as an entry would bring up the message box. Only the
  // pointer in the slot matters here.
  CHtmlLog mine;
  g_pLog = &mine;
  CreateDefaultLog(m_name.c_str());
  EXPECT_EQ(&mine, g_pLog);
}

}  // namespace
