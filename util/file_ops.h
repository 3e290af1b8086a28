// Whole-file operations on wide paths, a directory that creates itself and
// lists its files, and a lookup of a name in a directory.
//
// FileCopy, FileMove and FileDelete return the system's success value
// (nonzero for success); the reason for a failure stays with GetLastError.
// Listing and lookup hand out heap CFileHandle objects (plain new) that carry
// a path and have no file open; the caller owns and deletes them.
//
// ListFiles and FindInDirectory make their directory the process's current
// directory and leave it so. The current directory belongs to the whole
// process: calls of them must not overlap with each other or with code that
// resolves relative paths. Nothing else here keeps or changes any state.
//
// Directory paths are joined to file names as they stand, so they end in a
// backslash by the caller's convention.
#pragma once

#include "util/platform.h"

#include <list>
#include <string>

#include "util/file_handle.h"

// With `failIfExists` set the copy fails when `newPath` exists; clear, an
// existing file is overwritten.
BOOL FileCopy(const std::wstring& existingPath, const std::wstring& newPath, BOOL failIfExists);
// The system's move or rename; fails when `newPath` exists.
BOOL FileMove(const std::wstring& existingPath, const std::wstring& newPath);
BOOL FileDelete(const std::wstring& path);
// 1 when the file can be opened for reading (shared for reading), else 0: a
// directory, a file the caller may not read and a file another process holds
// open for writing all count as absent.
int FileExists(const std::wstring& path);
// A new entry whose path is `dir` followed by `name` exactly as given
// (wildcards included) when the system's search for `name` in `dir` finds a
// file or directory; null when `dir` cannot be made current or nothing
// matches.
CFileHandle* FindInDirectory(const std::wstring& dir, const std::wstring& name);

class CDirectory {
 public:
  // Asks the system to create the directory (one level, default security)
  // and ignores the outcome: an existing directory is fine.
  explicit CDirectory(const std::wstring& path);

  // Appends one entry per file directly in the directory (hidden and system
  // files too; subdirectories are neither listed nor entered), in the
  // system's order, after what `files` holds. 1 on success; 0, appending
  // nothing, when the directory cannot be made current or its search yields
  // no entry at all.
  int ListFiles(std::list<CFileHandle*>& files);

 private:
  std::wstring m_strDir;
};
