/*
 * Passes copy, move and delete straight to the system, and turns directory searches into heap
 * CFileHandle entries. Both searches switch the current directory first, because the pattern they
 * then search for may be relative to it. A CFindHandle closes the search on each return path.
 */
#include "util/file_ops.h"

BOOL FileCopy(const std::wstring& existingPath, const std::wstring& newPath, BOOL failIfExists) {
  return ::CopyFileW(existingPath.c_str(), newPath.c_str(), failIfExists);
}

BOOL FileMove(const std::wstring& existingPath, const std::wstring& newPath) {
  return ::MoveFileW(existingPath.c_str(), newPath.c_str());
}

BOOL FileDelete(const std::wstring& path) { return ::DeleteFileW(path.c_str()); }

int FileExists(const std::wstring& path) {
  CFileHandle file;
  if (!file.OpenIfClosed(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return 0;
  file.Close();
  return 1;
}

CFileHandle* FindInDirectory(const std::wstring& dir, const std::wstring& name) {
  if (!::SetCurrentDirectoryW(dir.c_str())) return nullptr;
  WIN32_FIND_DATAW found;
  const CFindHandle search(::FindFirstFileW(name.c_str(), &found));
  if (!search) return nullptr;
  return new CFileHandle(dir + name);
}

CDirectory::CDirectory(const std::wstring& path) : m_strDir(path) { ::CreateDirectoryW(path.c_str(), nullptr); }

int CDirectory::ListFiles(std::list<CFileHandle*>& files) {
  if (!::SetCurrentDirectoryW(m_strDir.c_str())) return 0;
  WIN32_FIND_DATAW entry;
  const CFindHandle search(::FindFirstFileW(L"*.*", &entry));
  if (!search) return 0;
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances past
    // the skipped entry.
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // "." and ".." are directories too
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // No separator is added: "C:\logs\" and "a.txt" give "C:\logs\a.txt", while "C:\logs" would
    // give "C:\logsa.txt".
    files.push_back(new CFileHandle(m_strDir + name));
  } while (::FindNextFileW(search.Get(), &entry));
  return 1;
}
