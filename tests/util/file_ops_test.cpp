#include "util/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The directory paths compared with this result end in a backslash, but the system adds one only
// for a drive root such as C:\. Appending it when absent makes both forms comparable.
std::wstring CurrentDirectory() {
  wchar_t current[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring dir = current;
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  return dir;
}

// Owns the entries a listing appends, as the caller of ListFiles must.
struct FileList {
  std::list<CFileHandle*> entries;
  ~FileList() {
    for (CFileHandle* entry : entries) delete entry;
  }
  std::vector<std::wstring> Paths() const {
    std::vector<std::wstring> paths;
    for (const CFileHandle* entry : entries) paths.push_back(entry->GetPath());
    return paths;
  }
};

// A tree with
//   dir\a.txt   "alpha"
//   dir\b.dat   "beta", hidden
//   dir\sub\    a subdirectory holding inner.txt
//   empty\      nothing
class FileOps : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tree.MakeDir(L"dir"));
    ASSERT_TRUE(m_tree.MakeDir(L"dir\\sub"));
    ASSERT_TRUE(m_tree.MakeDir(L"empty"));
    ASSERT_TRUE(m_tree.WriteFile(L"dir\\a.txt", "alpha"));
    ASSERT_TRUE(m_tree.WriteFile(L"dir\\b.dat", "beta"));
    ASSERT_TRUE(::SetFileAttributesW(m_tree.Path(L"dir\\b.dat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(m_tree.WriteFile(L"dir\\sub\\inner.txt", "inner"));
    m_dir = m_tree.Path(L"dir\\");
    // Starting outside m_dir makes a later move into it visible.
    ASSERT_TRUE(::SetCurrentDirectoryW(m_tree.Root().c_str()));
  }

  CTempDir m_tree{L"fileops"};
  std::wstring m_dir;
};

TEST_F(FileOps, ListFilesAppendsTheFilesAfterExistingEntriesAndEntersTheDirectory) {
  FileList files;
  files.entries.push_back(new CFileHandle(std::wstring(L"kept")));
  CDirectory dir(m_dir);  // exists already: construction keeps it as it is

  EXPECT_EQ(1, dir.ListFiles(files.entries));

  std::vector<std::wstring> paths = files.Paths();
  ASSERT_EQ(3u, paths.size());
  EXPECT_EQ(L"kept", paths[0]);
  // The order in which the system lists files is not fixed, so the new entries are sorted. The
  // first one stays out of the sort because its place in front is part of the check.
  std::sort(paths.begin() + 1, paths.end());
  EXPECT_EQ(m_dir + L"a.txt", paths[1]);
  EXPECT_EQ(m_dir + L"b.dat", paths[2]);  // hidden files are listed too
  for (const CFileHandle* entry : files.entries) EXPECT_EQ(nullptr, entry->GetHandle());
  EXPECT_EQ(m_dir, CurrentDirectory());
  EXPECT_EQ("alpha", ReadWholeFile(m_dir + L"a.txt"));
}

TEST_F(FileOps, ListFilesOfAMissingDirectoryAppendsNothingAndStaysPut) {
  FileList files;
  files.entries.push_back(new CFileHandle(std::wstring(L"kept")));
  const std::wstring before = CurrentDirectory();
  // Construction creates one level only, so this path stays missing.
  CDirectory dir(m_tree.Path(L"absent\\deeper\\"));
  ASSERT_FALSE(FileExistsAt(m_tree.Path(L"absent")));

  EXPECT_EQ(0, dir.ListFiles(files.entries));
  EXPECT_EQ(std::vector<std::wstring>({L"kept"}), files.Paths());
  EXPECT_EQ(before, CurrentDirectory());
}

TEST_F(FileOps, ListFilesOfAnEmptyDirectorySucceedsWithNothingAppended) {
  FileList files;
  CDirectory dir(m_tree.Path(L"empty\\"));
  // The result tells whether the directory could be listed, not whether it held files: 1 here with
  // nothing appended, 0 for the missing directory above.
  EXPECT_EQ(1, dir.ListFiles(files.entries));
  EXPECT_TRUE(files.entries.empty());
}

TEST_F(FileOps, DirectoryConstructionCreatesOneLevel) {
  const std::wstring path = m_tree.Path(L"made\\");
  CDirectory dir(path);
  // The mask drops other attribute bits the system may have set. A missing path would give
  // INVALID_FILE_ATTRIBUTES, whose bits are all ones, so the listing below is what really proves
  // the directory is there.
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, ::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  FileList files;
  EXPECT_EQ(1, dir.ListFiles(files.entries));
  EXPECT_EQ(path, CurrentDirectory());
}

struct FindCase {
  const wchar_t* name;
  bool found;
};

TEST_F(FileOps, FindInDirectoryGivesDirectoryPlusTheNameAsGiven) {
  const FindCase cases[] = {
      {L"a.txt", true},      {L"*.txt", true},  // the wildcard stays in the path
      {L"b.d?t", true},      {L"sub", true},    // directories match as files do
      {L"inner.txt", false},                    // subdirectories are not searched
      {L"nothing*", false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.name));
    // The previous round left the process in m_dir. Without this reset the check at the end of the
    // loop would pass even if the search did not change directory.
    ASSERT_TRUE(::SetCurrentDirectoryW(m_tree.Root().c_str()));
    std::unique_ptr<CFileHandle> entry(FindInDirectory(m_dir, c.name));
    if (c.found) {
      ASSERT_NE(nullptr, entry);
      // For the pattern *.txt the path is m_dir followed by *.txt, not by a.txt, so the result
      // says that something matched but not which file.
      EXPECT_EQ(m_dir + c.name, entry->GetPath());
      EXPECT_EQ(nullptr, entry->GetHandle());
    } else {
      EXPECT_EQ(nullptr, entry);
    }
    // A search that finds nothing in an existing directory enters it all the same.
    EXPECT_EQ(m_dir, CurrentDirectory());
  }
}

TEST_F(FileOps, FindInAMissingDirectoryGivesNullAndStaysPut) {
  const std::wstring before = CurrentDirectory();
  // The pattern * matches any name, so the null result comes from the directory being missing.
  std::unique_ptr<CFileHandle> entry(FindInDirectory(m_tree.Path(L"absent\\"), L"*"));
  EXPECT_EQ(nullptr, entry);
  EXPECT_EQ(before, CurrentDirectory());
}

TEST_F(FileOps, FileExistsOnlyForAFileThatOpensForReading) {
  EXPECT_EQ(1, FileExists(m_dir + L"a.txt"));
  EXPECT_EQ(1, FileExists(m_dir + L"b.dat"));
  EXPECT_EQ(0, FileExists(m_dir + L"missing.txt"));
  // A plain read open of a directory fails, so directories count as not existing, with or without
  // a trailing backslash.
  EXPECT_EQ(0, FileExists(m_tree.Path(L"dir")));
  EXPECT_EQ(0, FileExists(m_dir + L"sub\\"));

  // Held open for writing elsewhere: a read open that shares only reading fails.
  HANDLE writer = ::CreateFileW((m_dir + L"a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  // A result of 0 thus also covers a file that is present but cannot be opened at the moment.
  EXPECT_EQ(0, FileExists(m_dir + L"a.txt"));
  ::CloseHandle(writer);
  // And FileExists left no handle of its own behind.
  EXPECT_TRUE(NoOneHoldsFile(m_dir + L"a.txt"));
}

TEST_F(FileOps, FileCopyWithFailIfExistsLeavesAnExistingTargetAlone) {
  const std::wstring source = m_dir + L"a.txt";
  const std::wstring target = m_tree.Path(L"copy.txt");
  ASSERT_TRUE(m_tree.WriteFile(L"copy.txt", "old"));

  EXPECT_EQ(0, FileCopy(source, target, TRUE));
  // The error is read before ReadWholeFile, whose own system calls could replace it.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), ::GetLastError());
  EXPECT_EQ("old", ReadWholeFile(target));

  EXPECT_NE(0, FileCopy(source, target, FALSE));
  EXPECT_EQ("alpha", ReadWholeFile(target));

  const std::wstring fresh = m_tree.Path(L"fresh.txt");
  EXPECT_NE(0, FileCopy(source, fresh, TRUE));
  EXPECT_EQ("alpha", ReadWholeFile(fresh));
  EXPECT_EQ("alpha", ReadWholeFile(source));
}

TEST_F(FileOps, CopyToCopiesTheRememberedPath) {
  // Nothing is opened here; the copy needs just the path, which is why it works on a const wrapper
  // without a handle.
  const CFileHandle file(m_dir + L"a.txt");
  const std::wstring target = m_tree.Path(L"copy.txt");
  ASSERT_TRUE(m_tree.WriteFile(L"copy.txt", "old"));
  EXPECT_EQ(0, file.CopyTo(target, TRUE));
  EXPECT_EQ("old", ReadWholeFile(target));
  EXPECT_NE(0, file.CopyTo(target, FALSE));
  EXPECT_EQ("alpha", ReadWholeFile(target));
}

TEST_F(FileOps, FileMoveOntoAnExistingFileFailsAndMovesNothing) {
  const std::wstring source = m_dir + L"a.txt";
  const std::wstring target = m_tree.Path(L"taken.txt");
  ASSERT_TRUE(m_tree.WriteFile(L"taken.txt", "taken"));

  // There is no overwrite option as in FileCopy: a taken target makes the move fail, and both
  // files are read back to show neither changed.
  EXPECT_EQ(0, FileMove(source, target));
  EXPECT_EQ("alpha", ReadWholeFile(source));
  EXPECT_EQ("taken", ReadWholeFile(target));

  const std::wstring moved = m_tree.Path(L"moved.txt");
  EXPECT_NE(0, FileMove(source, moved));
  EXPECT_FALSE(FileExistsAt(source));
  EXPECT_EQ("alpha", ReadWholeFile(moved));
}

TEST_F(FileOps, FileDeleteRemovesAFileAndFailsOnAMissingOne) {
  const std::wstring path = m_dir + L"a.txt";
  EXPECT_NE(0, FileDelete(path));
  EXPECT_FALSE(FileExistsAt(path));
  // The first call removed the file, so the same path now serves as the missing one.
  EXPECT_EQ(0, FileDelete(path));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

}  // namespace
