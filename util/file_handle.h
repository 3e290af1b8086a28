// CFileHandle: owner of at most one open Win32 file handle and of the wide
// (UTF-16) path it was constructed with or last opened successfully.
//
// The handle is null while no file is open, never INVALID_HANDLE_VALUE: a
// failed open stores null. The wrapper closes its handle in Close, at the
// start of Open, in OpenIfClosed and in its destructor. The path outlives
// closing; a failed Open never changes it (the opening constructors remember
// their name whatever the outcome).
//
// Every operation is one or two Win32 calls whose result comes back
// unchanged; the reason for a failure stays with GetLastError. A closed
// wrapper passes its null handle to the system, which fails the call: Write,
// Read and GetFileTimes give 0, GetSize, Seek, SeekToBegin and GetPosition
// 4294967295, SeekToEnd -1.
//
// Positions are 32-bit: the high half of every distance is 0, so Seek moves
// forward only (by up to 4294967295 bytes) and results are the low 32 bits of
// the new position. Files of 4 GiB and more are reached, not measured.
//
// No lock: one thread at a time.
#pragma once

#include "util/platform.h"

#include <string>

#include "util/unique_handle.h"

class CFileHandle {
 public:
  CFileHandle() = default;
  // Remembers the path; opens nothing.
  explicit CFileHandle(const std::wstring& path);
  // Open with CreateFileW (wide name) or CreateFileA (narrow name, passed
  // unchanged, remembered converted through the ANSI code page). Flags and
  // attributes are FILE_ATTRIBUTE_NORMAL; no security, no template.
  CFileHandle(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
  CFileHandle(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
  ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // Closes a held handle, then opens. 1 on success (the name becomes the
  // path); 0 on failure, with the handle null and the path as it was.
  int Open(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
  int Open(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
  // On an open wrapper: closes it and returns 0, opening nothing. On a closed
  // one: the wide Open.
  int OpenIfClosed(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);

  // One synchronous WriteFile or ReadFile at the current file pointer; short
  // transfers show only in the count.
  BOOL Write(const void* data, DWORD count, DWORD* written);
  BOOL Read(void* buffer, DWORD count, DWORD* read);
  // The low 32 bits of the size (GetFileSize without the high half).
  unsigned long long GetSize();
  // SetFilePointer by `distance` (high half 0) from `origin` (FILE_BEGIN,
  // FILE_CURRENT, FILE_END); the low 32 bits of the new position.
  DWORD Seek(DWORD distance, DWORD origin);
  // To the absolute offset GetSize gives; the low 32 bits of the new position,
  // sign-extended (a 3 GiB file gives -1073741824).
  long long SeekToEnd();
  DWORD SeekToBegin();
  DWORD GetPosition();
  BOOL GetFileTimes(FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
  void Close();

  HANDLE GetHandle() const { return m_file.Get(); }
  std::wstring GetPath() const { return m_strPath; }
  // The text after the remembered path's last backslash, or after its last
  // dot, which may stand in a directory name; empty when the path holds none.
  std::wstring GetFileName() const;
  std::wstring GetExtension() const;
  // Copies the file at the remembered path to `newPath`: the one CopyFileW
  // call FileCopy makes, with its result. The file operations (file_ops.h)
  // build on this class, so it calls the system itself rather than them.
  BOOL CopyTo(const std::wstring& newPath, BOOL failIfExists) const;

 private:
  void RememberNarrowName(const char* name);

  CHandle m_file;  // null when no file is open
  std::wstring m_strPath;
};
