#include "support/temp_dir.h"

#include <atomic>

#include "util/unique_handle.h"

namespace {

CHandle OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  const HANDLE file = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return CHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  const CFindHandle search(::FindFirstFileW((dir + L"*").c_str(), &entry));
  if (search) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search.Get(), &entry));
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

CTempDir::CTempDir(const wchar_t* tag) {
  static std::atomic<unsigned long> serial{0};
  wchar_t temp[MAX_PATH] = {};
  wchar_t longTemp[MAX_PATH] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) lstrcpynW(temp, L".\\", MAX_PATH);
  if (!::GetLongPathNameW(temp, longTemp, MAX_PATH)) lstrcpynW(longTemp, temp, MAX_PATH);
  wchar_t name[96] = {};
  _snwprintf(name, 95, L"korvane-%.32ls-%lu-%lu\\", tag, ::GetCurrentProcessId(), ++serial);
  m_root = std::wstring(longTemp) + name;
  ::CreateDirectoryW(m_root.c_str(), nullptr);
}

CTempDir::~CTempDir() {
  wchar_t current[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, current);
  if (std::wstring(current).append(L"\\").compare(0, m_root.size(), m_root) == 0) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    ::SetCurrentDirectoryW(temp);
  }
  RemoveTree(m_root);
}

bool CTempDir::MakeDir(const std::wstring& relative) const {
  return ::CreateDirectoryW(Path(relative).c_str(), nullptr) != 0;
}

bool CTempDir::WriteFile(const std::wstring& relative, const std::string& bytes) const {
  const CHandle file = OpenFile(Path(relative), GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!file) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return ok && written == bytes.size();
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string content;
  const CHandle file = OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!file) return content;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  return content;
}

bool FileExistsAt(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool NoOneHoldsFile(const std::wstring& path) {
  return static_cast<bool>(OpenFile(path, GENERIC_READ, 0, OPEN_EXISTING));
}
