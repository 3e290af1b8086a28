// A directory of the test's own under the temporary directory, emptied and
// removed when the test ends. Tests run in parallel processes: the name holds
// the process id.
#pragma once

#include "util/platform.h"

#include <string>

class CScratchDir {
 public:
  CScratchDir() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base = length > 0 && length <= MAX_PATH ? std::wstring(temp, length) : std::wstring(L".\\");
    static int serial = 0;
    m_dir = base + L"korvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial) + L"\\";
    ::CreateDirectoryW(m_dir.c_str(), nullptr);
  }
  ~CScratchDir() {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((m_dir + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((m_dir + found.cFileName).c_str());
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(m_dir.c_str());
  }
  CScratchDir(const CScratchDir&) = delete;
  CScratchDir& operator=(const CScratchDir&) = delete;

  // The directory, ending in a backslash.
  const std::wstring& Dir() const { return m_dir; }
  std::wstring Path(const wchar_t* name) const { return m_dir + name; }

 private:
  std::wstring m_dir;
};

// The whole content of a file, or an empty string when it cannot be read.
inline std::string ReadWholeFile(const std::wstring& path) {
  std::string content;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return content;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  ::CloseHandle(file);
  return content;
}

inline bool FileExistsAt(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// True when nothing else holds the file open: an open that shares nothing
// succeeds only then.
inline bool NoOneHoldsFile(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}
