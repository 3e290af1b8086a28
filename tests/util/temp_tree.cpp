/*
 * Creates a directory of its own under the system's temporary directory, fills it on request and
 * deletes it recursively at the end. Relative names are appended directly to m_root, which works
 * because it ends in a backslash.
 */
#include "util/temp_tree.h"

#include "util/text_convert.h"

#include <cstring>
#include <vector>

namespace {

// RemoveDirectoryW takes only empty directories, so the contents go first. The argument must end
// in a backslash, as names are appended to it directly.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((dir + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these two entries would recurse into the same directory or climb to its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

CTempTree::CTempTree(const wchar_t* tag) {
  wchar_t temp[MAX_PATH] = {};
  wchar_t longTemp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  // The temporary path may contain short 8.3 names; the long form is preferred, with the path as
  // given for a fallback.
  if (!::GetLongPathNameW(temp, longTemp, MAX_PATH)) lstrcpynW(longTemp, temp, MAX_PATH);
  wchar_t name[64] = {};
  // The limit of 63 leaves the last element zero, so even a cut name is terminated.
  _snwprintf(name, 63, L"korvane-%ls-%lu-%lu\\", tag, ::GetCurrentProcessId(), ::GetTickCount());
  m_root = std::wstring(longTemp) + name;
  ::CreateDirectoryW(m_root.c_str(), nullptr);
}

CTempTree::~CTempTree() {
  wchar_t current[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, current);
  // The added backslash lets the root itself match, not just directories below it.
  if (std::wstring(current).append(L"\\").compare(0, m_root.size(), m_root) == 0) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    ::SetCurrentDirectoryW(temp);
  }
  RemoveTree(m_root);
}

bool CTempTree::MakeDir(const std::wstring& relative) const {
  return ::CreateDirectoryW(Path(relative).c_str(), nullptr) != 0;
}

bool CTempTree::WriteFile(const std::wstring& relative, const std::string& bytes) const {
  HANDLE file =
      ::CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ToAnsi(const std::wstring& text) {
  char* converted = WideToAnsi(text.c_str());
  const std::string out = converted ? converted : "";
  delete[] converted;
  return out;
}
