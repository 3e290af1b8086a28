#include "util/platform.h"

#include "util/file_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "util/text_convert.h"

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// FILE_SHARE_DELETE is left out, so a file held open in this mode cannot be deleted or renamed
// until its handle is closed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// WideToAnsi returns an array that must be released with delete[]. Copying it into a string first
// leaves the callers nothing to free, and a null result becomes an empty string.
std::string Narrow(const std::wstring& wide) {
  char* text = WideToAnsi(wide.c_str());
  std::string result = text ? text : "";
  delete[] text;
  return result;
}

class FileHandle : public testing::Test {
 protected:
  void SetUp() override {
    m_existing = m_scratch.Path(L"existing.bin");
    m_missing = m_scratch.Path(L"missing.bin");
    // Share mode 0 locks out other opens, so this handle has to be closed before a test body opens
    // the file again.
    HANDLE file =
        ::CreateFileW(m_existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, "0123456789", 10, &written, nullptr));
    ::CloseHandle(file);
  }

  CTempDir m_scratch;
  std::wstring m_existing;
  std::wstring m_missing;
};

TEST_F(FileHandle, ConstructorsRememberTheirNameWhetherOrNotTheOpenSucceeds) {
  // The six wrappers exist at the same time, and two of them hold m_existing open together; that
  // works because both share reading.
  const struct {
    const char* name;
    CFileHandle* file;
    bool open;
    std::wstring path;
  } rows[] = {
      {"default", new CFileHandle(), false, L""},
      {"from a path", new CFileHandle(m_missing), false, m_missing},
      {"wide, exists", new CFileHandle(m_existing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING), true, m_existing},
      {"wide, missing", new CFileHandle(m_missing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING), false, m_missing},
      {"narrow, exists", new CFileHandle(Narrow(m_existing).c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING), true,
       m_existing},
      {"narrow, missing", new CFileHandle(Narrow(m_missing).c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING), false,
       m_missing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A wrapper without a file shows a null handle, although CreateFileW reports failure as
    // INVALID_HANDLE_VALUE. The next check makes sure that value does not leak out.
    EXPECT_EQ(row.open, row.file->GetHandle() != nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, row.file->GetHandle());
    EXPECT_EQ(row.path, row.file->GetPath());
    delete row.file;
  }
  EXPECT_FALSE(FileExistsAt(m_missing)) << "the path constructor opens nothing";
  EXPECT_TRUE(NoOneHoldsFile(m_existing)) << "deleting a wrapper closes its file";

  // The narrow constructor converts the name after a failed open; the open's
  // error is what the caller still reads.
  CFileHandle narrowMissing(Narrow(m_missing).c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  CFileHandle wideMissing(m_missing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

TEST_F(FileHandle, FailedOpenClosesTheOldFileAndKeepsItsPath) {
  CFileHandle file(m_existing.c_str(), kReadWrite, kShareAll, OPEN_EXISTING);
  ASSERT_NE(nullptr, file.GetHandle());
  // A failed Open returns 0 after the old file has already been let go, so the remembered path is
  // no proof that anything is open; GetHandle is.
  EXPECT_EQ(0, file.Open(m_missing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  EXPECT_EQ(nullptr, file.GetHandle());
  EXPECT_EQ(m_existing, file.GetPath());
  EXPECT_TRUE(NoOneHoldsFile(m_existing));

  // The failure above left the wrapper closed. It has to hold a file again, or the narrow overload
  // would have nothing to release.
  ASSERT_EQ(1, file.Open(m_existing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING));
  EXPECT_EQ(0, file.Open(Narrow(m_missing).c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  EXPECT_EQ(nullptr, file.GetHandle());
  EXPECT_EQ(m_existing, file.GetPath());
  EXPECT_TRUE(NoOneHoldsFile(m_existing));
}

TEST_F(FileHandle, SuccessfulOpenReplacesTheFileAndThePath) {
  CFileHandle file(m_existing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_EQ(1, file.Open(m_missing.c_str(), kReadWrite, kShareAll, CREATE_NEW));
  EXPECT_EQ(m_missing, file.GetPath());
  EXPECT_TRUE(NoOneHoldsFile(m_existing));
  // This opposite result shows that NoOneHoldsFile does notice an open handle, which gives the
  // true results around it their weight.
  EXPECT_FALSE(NoOneHoldsFile(m_missing));
  file.Close();
  EXPECT_EQ(nullptr, file.GetHandle());
  EXPECT_EQ(m_missing, file.GetPath()) << "closing keeps the path";
  EXPECT_TRUE(NoOneHoldsFile(m_missing));
  file.Close();  // closing a closed wrapper does nothing
  EXPECT_EQ(nullptr, file.GetHandle());
}

TEST_F(FileHandle, OpenIfClosedOnAnOpenWrapperOnlyCloses) {
  CFileHandle file(m_existing.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(nullptr, file.GetHandle());
  // The return value 0 covers both a failed open and this case, where the wrapper merely closed.
  // CREATE_NEW would have left a file behind, so its absence below proves that no open took place.
  EXPECT_EQ(0, file.OpenIfClosed(m_missing.c_str(), kReadWrite, kShareAll, CREATE_NEW));
  EXPECT_EQ(nullptr, file.GetHandle());
  EXPECT_EQ(m_existing, file.GetPath());
  EXPECT_TRUE(NoOneHoldsFile(m_existing));
  EXPECT_FALSE(FileExistsAt(m_missing)) << "nothing was opened";

  // Now that the wrapper is closed, the same call does open. Switching files this way takes two
  // calls.
  EXPECT_EQ(1, file.OpenIfClosed(m_missing.c_str(), kReadWrite, kShareAll, CREATE_NEW));
  EXPECT_NE(nullptr, file.GetHandle());
  EXPECT_EQ(m_missing, file.GetPath());
}

TEST(FileHandleClosed, OperationsFailWithTheListedResults) {
  CFileHandle file(L"C:\\unopened.bin");
  char buffer[4] = {};
  DWORD count = 7;
  FILETIME times[3];
  EXPECT_EQ(0, file.Write("abc", 3, &count));
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(0, file.GetFileTimes(&times[0], &times[1], &times[2]));
  // Failure reads as 0xFFFFFFFF without a sign, whereas SeekToEnd at the end of this test gives
  // -1.
  EXPECT_EQ(4294967295ull, file.GetSize());
  EXPECT_EQ(4294967295u, file.Seek(5, FILE_BEGIN));
  EXPECT_EQ(4294967295u, file.SeekToBegin());
  EXPECT_EQ(4294967295u, file.GetPosition());
  EXPECT_EQ(-1, file.SeekToEnd());
}

TEST_F(FileHandle, ReadsWritesAndPositionsAtTheFilePointer) {
  CFileHandle file(m_missing.c_str(), kReadWrite, kShareAll, CREATE_NEW);
  ASSERT_NE(nullptr, file.GetHandle());
  DWORD count = 0;
  ASSERT_TRUE(file.Write("hello world", 11, &count));
  EXPECT_EQ(11u, count);
  EXPECT_EQ(11u, file.GetPosition());
  EXPECT_EQ(11ull, file.GetSize());
  // Writing left the pointer at 11, the end of the file, so a read from there would return no
  // bytes.
  EXPECT_EQ(0u, file.SeekToBegin());
  char buffer[16] = {};
  ASSERT_TRUE(file.Read(buffer, 5, &count));
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0, std::memcmp(buffer, "hello", 5));
  // The read of five bytes left the pointer at 5; one further is 6, just past the space. The next
  // read asks for 16 bytes, but only 11 - 6 = 5 remain.
  EXPECT_EQ(6u, file.Seek(1, FILE_CURRENT));
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(5u, count) << "a short read shows in the count";
  EXPECT_EQ(0, std::memcmp(buffer, "world", 5));
  EXPECT_EQ(3u, file.Seek(3, FILE_BEGIN));
  EXPECT_EQ(11, file.SeekToEnd());
  // A position beyond the end is allowed: 11 + 2 = 13.
  EXPECT_EQ(13u, file.Seek(2, FILE_END));

  FILETIME creation = {}, access = {}, write = {};
  ASSERT_TRUE(file.GetFileTimes(&creation, &access, &write));
  EXPECT_NE(0u, write.dwHighDateTime);
}

TEST_F(FileHandle, NarrowCodePage936NameIsOpenedAndRememberedAsUtf16) {
  ASSERT_EQ(936u, ::GetACP()) << "the suite runs under LC_ALL=zh_CN.UTF-8";
  // "创建日志.txt" in code page 936.
  const std::string name = Narrow(m_scratch.Root()) + "\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE.txt";
  const std::wstring wide = m_scratch.Path(L"\u521B\u5EFA\u65E5\u5FD7.txt");
  CFileHandle file;
  ASSERT_EQ(1, file.Open(name.c_str(), kReadWrite, kShareAll, CREATE_NEW));
  EXPECT_EQ(wide, file.GetPath());
  EXPECT_TRUE(FileExistsAt(wide)) << "the narrow name reached the system unchanged";
  file.Close();
  CFileHandle again(name.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_NE(nullptr, again.GetHandle());
  EXPECT_EQ(wide, again.GetPath());
}

// Files of several GiB, made sparse: extending with SetEndOfFile takes no
// time and no disk.
class BigFile : public FileHandle {
 protected:
  void MakeFile(unsigned long long size) {
    m_file.reset(new CFileHandle(m_scratch.Path(L"big.bin").c_str(), kReadWrite, kShareAll, CREATE_ALWAYS));
    ASSERT_NE(nullptr, m_file->GetHandle());
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile puts the end at the current pointer, so the pointer moves first, by a system
    // call that takes a 64-bit offset. Afterwards it returns to 0, where the tests expect to
    // start.
    ASSERT_TRUE(::SetFilePointerEx(m_file->GetHandle(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(m_file->GetHandle()));
    ASSERT_EQ(0u, m_file->SeekToBegin());
  }
  // Moving by zero from the current position changes nothing and yields the full 64-bit pointer,
  // which the wrapper's own results cannot show.
  unsigned long long TruePosition() {
    LARGE_INTEGER zero = {}, position = {};
    EXPECT_TRUE(::SetFilePointerEx(m_file->GetHandle(), zero, &position, FILE_CURRENT));
    return static_cast<unsigned long long>(position.QuadPart);
  }

  // As a member of the derived class it is destroyed before m_scratch, so the file is closed
  // before its directory goes.
  std::unique_ptr<CFileHandle> m_file;
};

constexpr unsigned long long kGiB = 1ull << 30;

TEST_F(BigFile, GetSizeOfA5GiBFileIsTheLow32Bits) {
  MakeFile(5 * kGiB);
  // 5 GiB is 4 GiB + 1 GiB; the low 32 bits hold just the 1 GiB, 1073741824.
  EXPECT_EQ(1073741824ull, m_file->GetSize());
}

TEST_F(BigFile, SeekToEndOfA3GiBFileIsSignExtended) {
  MakeFile(3 * kGiB);
  // 3 GiB is 3221225472, which has bit 31 set; read as a signed 32-bit number it is 3221225472 -
  // 4294967296 = -1073741824. A negative result is therefore not always a failure.
  EXPECT_EQ(-1073741824ll, m_file->SeekToEnd());
  EXPECT_EQ(3 * kGiB, TruePosition());
}

TEST_F(BigFile, SeekBy4294967295MovesForward) {
  MakeFile(5 * kGiB);
  ASSERT_EQ(10u, m_file->Seek(10, FILE_BEGIN));
  // Forward to 10 + 4294967295, whose low 32 bits are 9: the same low bits
  // as one step back, so the true position tells them apart.
  EXPECT_EQ(9u, m_file->Seek(4294967295u, FILE_CURRENT));
  EXPECT_EQ(10 + 4294967295ull, TruePosition());
  EXPECT_EQ(9u, m_file->GetPosition());
  // This successful seek returns the same number that Seek gives on a closed wrapper, so the
  // result alone cannot tell the two apart.
  EXPECT_EQ(4294967295u, m_file->Seek(4294967295u, FILE_BEGIN));
  EXPECT_EQ(4294967295ull, TruePosition());
}

}  // namespace
