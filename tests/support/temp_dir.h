// CTempDir: a directory tree of a test's own under the system's temporary
// directory (by its long name), removed with everything in it when the
// object goes; removal first leaves the tree if the process's current
// directory lies inside it. Tests run in parallel processes, several trees in
// one: the name holds a tag, the process id and a serial. The tests' one
// temporary-folder helper, with the few file checks they share.
#pragma once

#include "util/platform.h"

#include <string>

class CTempDir {
 public:
  explicit CTempDir(const wchar_t* tag = L"test");
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  // The root, ending in a backslash; Path(relative) is the root followed by relative.
  const std::wstring& Root() const { return m_root; }
  std::wstring Path(const std::wstring& relative) const { return m_root + relative; }
  bool MakeDir(const std::wstring& relative) const;
  // A file of exactly `bytes`, made anew.
  bool WriteFile(const std::wstring& relative, const std::string& bytes) const;

 private:
  std::wstring m_root;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);
bool FileExistsAt(const std::wstring& path);
// True when nothing else holds the file open: an open that shares nothing
// succeeds only then.
bool NoOneHoldsFile(const std::wstring& path);
