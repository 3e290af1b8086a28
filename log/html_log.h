// CHtmlLog: the ILog that appends each entry, as one coloured HTML element,
// to a log file; CreateDefaultLog installs one in g_pLog.
//
// The file is narrow text in the ANSI code page (936) with markup and nothing
// else: no head, no charset, no line breaks. Each logger that opens the file
// first appends a blue header paragraph with the local date and time:
//   <p style='color:#0000ff;'>2024-3-7 9:5:3</p>       31 bytes + date + time
// then one element per entry, the text unescaped:
//   <div style='color:#ff0000;'>Error: TEXT</div>      41 bytes + text
//   <div style='color:#999922;'>Waring: TEXT</div>     42 bytes + text
//   <div style='color:#44aa22;'>Record: TEXT</div>     42 bytes + text
//
// The file opens lazily, on the first entry (an existing file is appended
// to), and stays open until the logger is destroyed. When it can be neither opened
// nor created, a message box says so ("创建日志失败！"), the entry is dropped
// and the next entry tries again.
//
// The file is opened for appending (read and append access, no plain write
// access), so the header and every entry go at the file's end as it stands
// when each is written, the true end also past 4 GiB. What other loggers, in
// this process or in another, appended in between stays: loggers sharing a
// file interleave their elements, each logger's in its own order. A logger
// that is the file's only writer writes the same bytes as one writing at a
// file pointer of its own.
//
// Threads: any thread may write entries. The text is formatted on the
// caller's thread; the lock then serialises the open and the write, so
// elements never interleave. Formatted text longer than 4095 bytes is cut to
// 4095 bytes.
#pragma once

#include "util/platform.h"

#include <cstdarg>
#include <string>

#include "korvane.h"
#include "sync/handles.h"
#include "util/file_handle.h"

class CHtmlLog final : public ILog {
 public:
  // Not configured: every entry fails to open the empty path until
  // SetLogFile gives one.
  CHtmlLog();
  // Configured with the file `fileName` in the host executable's directory.
  // `option` is stored and read by nothing.
  CHtmlLog(const wchar_t* fileName, int option);
  ~CHtmlLog();
  CHtmlLog(const CHtmlLog&) = delete;
  CHtmlLog& operator=(const CHtmlLog&) = delete;

  // On a logger not yet configured: the log file becomes `fullPath` as given
  // (not joined to any directory). On a configured one: nothing changes.
  void SetLogFile(const wchar_t* fullPath, int option);

  __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3))) void Error(const char* format, ...) override;
  __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3))) void Waring(const char* format, ...) override;
  __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3))) void Record(const char* format, ...) override;

  const std::wstring& GetLogPath() const { return m_strPath; }
  int GetOption() const { return m_nOption; }

 private:
  void WriteEntry(const char* prefix, const char* format, va_list args);
  // With the lock held: 1 once the file is open (writing the header on the
  // open that succeeds), 0 after the message box.
  int OpenLogFile();
  // The path becomes the executable's directory plus the name; always 1.
  int BuildLogPath(const wchar_t* fileName);

  CFileHandle m_file;  // closed until an entry opened the file
  int m_nOption = 0;
  std::wstring m_strPath;
  std::string m_strUnused;  // stays empty for the logger's whole life
  int m_bConfigured = 0;    // nonzero once a path has been set
  CCritSec m_lock;
};

// Installs a CHtmlLog on `fileName` beside the executable in g_pLog, unless
// g_pLog already holds a logger (then the name is ignored). Nothing deletes
// the installed logger; installing must not race with SetLog.
void CreateDefaultLog(const wchar_t* fileName);

// The log path for `fileName` beside the executable whose path the module
// query wrote into `modulePath`, returning `queryResult` characters, in a
// buffer of MAX_PATH. The directory is the path up to its last backslash.
// A path without a backslash, a failed query (0) and a path that does not fit
// the buffer (queryResult of MAX_PATH or more: the text is cut) give the name
// alone, relative to the current directory.
std::wstring LogPathBesideModule(const wchar_t* modulePath, DWORD queryResult, const wchar_t* fileName);
