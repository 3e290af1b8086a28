// The module path, module directory and INI settings of an executable placed
// two directory levels down a temporary tree: a copy of the test program is
// started there as a child, reports what it finds into a file, and the test
// compares the report with the tree it laid out.
#include "util/ini_file.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/text_convert.h"

namespace {

// The ANSI code page form of wide text, as the narrow system calls give it.
std::string ToAnsi(const std::wstring& text) {
  char* converted = WideToAnsi(text.c_str());
  const std::string out = converted ? converted : "";
  delete[] converted;
  return out;
}

// Report records: a zero-terminated name, a 32-bit length, that many bytes.
void AddRecord(std::string* report, const char* name, const std::string& value) {
  report->append(name).push_back('\0');
  const uint32_t length = static_cast<uint32_t>(value.size());
  report->append(reinterpret_cast<const char*>(&length), sizeof length);
  report->append(value);
}

std::string WideBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::map<std::string, std::string> ParseReport(const std::string& report) {
  std::map<std::string, std::string> records;
  size_t at = 0;
  while (at < report.size()) {
    const size_t nameEnd = report.find('\0', at);
    if (nameEnd == std::string::npos || nameEnd + 1 + sizeof(uint32_t) > report.size()) break;
    uint32_t length = 0;
    report.copy(reinterpret_cast<char*>(&length), sizeof length, nameEnd + 1);
    const size_t valueAt = nameEnd + 1 + sizeof length;
    if (valueAt + length > report.size()) break;
    records[report.substr(at, nameEnd - at)] = report.substr(valueAt, length);
    at = valueAt + length;
  }
  return records;
}

// Runs in the copied program: argv[0] is the report file to write.
KORVANE_CHILD(ReportModuleAndIni) {
  if (argc < 1) return 2;
  std::string report;
  AddRecord(&report, "path", GetModulePath());
  AddRecord(&report, "dir", GetModuleDir());
  AddRecord(&report, "pathW", WideBytes(GetModulePathW()));
  AddRecord(&report, "dirW", WideBytes(GetModuleDirW()));

  const CIniFile beside("settings.ini");
  AddRecord(&report, "beside.name", beside.GetString("main", "name", "fallback"));
  AddRecord(&report, "beside.count", std::to_string(beside.GetInt("main", "count", -5)));
  AddRecord(&report, "beside.missingKey", beside.GetString("main", "absent", "fallback"));
  AddRecord(&report, "beside.missingInt", std::to_string(beside.GetInt("main", "absent", -5)));
  AddRecord(&report, "beside.missingSection", beside.GetString("nothing", "name", "fallback"));
  AddRecord(&report, "beside.long", beside.GetString("main", "long", "fallback"));
  AddRecord(&report, "beside.nullKey", beside.GetString("keys", nullptr, "fallback"));

  const CIniFile below("conf\\sub.ini");
  AddRecord(&report, "below.name", below.GetString("main", "name", "fallback"));
  AddRecord(&report, "below.count", std::to_string(below.GetInt("main", "count", -5)));

  const CIniFile absent("absent.ini");
  AddRecord(&report, "absent.name", absent.GetString("main", "name", "fallback"));
  AddRecord(&report, "absent.count", std::to_string(absent.GetInt("main", "count", -5)));

  HANDLE file = ::CreateFileA(argv[0], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == report.size() ? 0 : 4;
}

const std::string kLongValue = [] {
  std::string value;
  for (int i = 0; i < 300; ++i) value.push_back(static_cast<char>('a' + i % 26));
  return value;
}();

class ModuleTree : public testing::Test {
 protected:
  // Lays out
  //   <root>settings.ini, <root>level1\settings.ini   decoys: name=wrong
  //   <root>level1\level2\<exeName>                   copy of the test program
  //   <root>level1\level2\settings.ini                name=beside
  //   <root>level1\level2\conf\sub.ini                name=below
  // runs the copy and parses its report.
  void RunCopyNamed(const std::wstring& exeName) {
    ASSERT_TRUE(m_tree.MakeDir(L"level1"));
    ASSERT_TRUE(m_tree.MakeDir(L"level1\\level2"));
    ASSERT_TRUE(m_tree.MakeDir(L"level1\\level2\\conf"));
    const std::string decoy = "[main]\r\nname=wrong\r\ncount=1\r\n";
    ASSERT_TRUE(m_tree.WriteFile(L"settings.ini", decoy));
    ASSERT_TRUE(m_tree.WriteFile(L"level1\\settings.ini", decoy));
    ASSERT_TRUE(m_tree.WriteFile(
        L"level1\\level2\\settings.ini",
        "[main]\r\nname=beside\r\ncount=42\r\nlong=" + kLongValue + "\r\n[keys]\r\nfirst=1\r\nsecond=2\r\n"));
    ASSERT_TRUE(m_tree.WriteFile(L"level1\\level2\\conf\\sub.ini", "[main]\r\nname=below\r\ncount=7\r\n"));

    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    m_exePath = m_tree.Path(L"level1\\level2\\" + exeName);
    ASSERT_TRUE(::CopyFileW(self, m_exePath.c_str(), TRUE));

    const std::wstring reportPath = m_tree.Path(L"report.bin");
    HANDLE child = StartChildProgram(m_exePath, "ReportModuleAndIni", L"\"" + reportPath + L"\"");
    ASSERT_NE(nullptr, child);
    const DWORD waited = ::WaitForSingleObject(child, 60000);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(child, &exitCode);
    ::CloseHandle(child);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the child did not finish";
    ASSERT_EQ(0u, exitCode);
    m_report = ParseReport(ReadWholeFile(reportPath));
  }

  std::string Report(const char* name) {
    auto found = m_report.find(name);
    EXPECT_NE(m_report.end(), found) << "no record " << name;
    return found == m_report.end() ? std::string("<missing>") : found->second;
  }

  CTempDir m_tree{L"module"};
  std::wstring m_exePath;
  std::map<std::string, std::string> m_report;
};

TEST_F(ModuleTree, PathAndDirOfAnExecutableTwoLevelsDown) {
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(L"korvane_tests.exe"));
  const std::wstring dir = m_tree.Path(L"level1\\level2\\");
  EXPECT_EQ(WideBytes(m_exePath), Report("pathW"));
  EXPECT_EQ(WideBytes(dir), Report("dirW"));
  EXPECT_EQ(ToAnsi(m_exePath), Report("path"));
  EXPECT_EQ(ToAnsi(dir), Report("dir"));
}

// In code page 936 the second byte of 嘰 (U+5630) is 0x5C, the byte of a
// backslash; a byte-wise search would end the directory inside the name.
TEST_F(ModuleTree, DirDoesNotSplitADoubleByteCharacterEndingInTheBackslashByte) {
  const std::wstring name = L"\x5630.exe";
  ASSERT_EQ(936u, ::GetACP());
  ASSERT_EQ(std::string("\x87\x5C.exe"), ToAnsi(name));
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(name));
  EXPECT_EQ(ToAnsi(m_exePath), Report("path"));
  EXPECT_EQ(ToAnsi(m_tree.Path(L"level1\\level2\\")), Report("dir"));
}

TEST_F(ModuleTree, IniFileBesideTheExecutableAndInASubdirectory) {
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(L"korvane_tests.exe"));
  EXPECT_EQ("beside", Report("beside.name"));
  EXPECT_EQ("42", Report("beside.count"));
  EXPECT_EQ("below", Report("below.name"));
  EXPECT_EQ("7", Report("below.count"));
}

TEST_F(ModuleTree, IniMissingKeySectionOrFileGivesTheDefault) {
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(L"korvane_tests.exe"));
  EXPECT_EQ("fallback", Report("beside.missingKey"));
  EXPECT_EQ("-5", Report("beside.missingInt"));
  EXPECT_EQ("fallback", Report("beside.missingSection"));
  EXPECT_EQ("fallback", Report("absent.name"));
  EXPECT_EQ("-5", Report("absent.count"));
}

TEST_F(ModuleTree, IniValueLongerThan259CharactersIsCut) {
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(L"korvane_tests.exe"));
  EXPECT_EQ(kLongValue.substr(0, 259), Report("beside.long"));
}

// With a null key the system writes the section's key names, each ending in
// a zero; the result ends at the first of them.
TEST_F(ModuleTree, IniNullKeyGivesTheFirstKeyNameOfTheSection) {
  ASSERT_NO_FATAL_FAILURE(RunCopyNamed(L"korvane_tests.exe"));
  EXPECT_EQ("first", Report("beside.nullKey"));
}

}  // namespace
