/*
 * Compares the file name and extension that CFileHandle derives from a path with the result of
 * ExtractFileName, using paths that lack a backslash, a dot or a name; no file is opened.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "util/file_handle.h"

namespace {

struct PathPartsCase {
  const wchar_t* path;
  const wchar_t* fileName;   // CFileHandle::GetFileName
  const wchar_t* extension;  // CFileHandle::GetExtension
  const wchar_t* extracted;  // ExtractFileName
};

TEST(PathParts, FileNameExtensionAndExtractedName) {
  const PathPartsCase cases[] = {
      {L"C:\\data\\logs\\run.txt", L"run.txt", L"txt", L"run.txt"},
      {L"run.txt", L"", L"txt", L"run.txt"},  // no backslash: GetFileName empty, ExtractFileName whole
      {L"C:\\data\\logs\\", L"", L"", L""},   // trailing backslash
      {L"C:\\data\\archive.tar.gz", L"archive.tar.gz", L"gz", L"archive.tar.gz"},
      {L"C:\\my.data\\README", L"README", L"data\\README", L"README"},  // the only dot is in a directory
      {L"C:\\data\\README", L"README", L"", L"README"},
      {L"C:\\data\\name.", L"name.", L"", L"name."},
      {L"\\", L"", L"", L""},
      {L"", L"", L"", L""},
  };
  for (const PathPartsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "path \"" << std::wstring(c.path) << "\"");
    const CFileHandle file{std::wstring(c.path)};
    EXPECT_EQ(std::wstring(c.path), file.GetPath());
    // GetFileName needs a backslash to find where the name starts, while ExtractFileName falls
    // back to the whole text.
    EXPECT_EQ(std::wstring(c.fileName), file.GetFileName());
    // The extension is whatever follows the last dot of the whole path, even across a backslash; a
    // path without a dot gives an empty one.
    EXPECT_EQ(std::wstring(c.extension), file.GetExtension());
    EXPECT_EQ(std::wstring(c.extracted), ExtractFileName(c.path));
  }
}

}  // namespace
