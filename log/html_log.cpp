#include "util/platform.h"

#include "log/html_log.h"

#include <cstdio>
#include <cstring>

#include "log/local_time.h"
#include "log/log.h"
#include "util/fatal_message.h"

namespace {

// Append access (write access without FILE_WRITE_DATA): the system puts
// every write at the file's end as it stands at that moment, the true 64-bit
// end also for a log of 4 GiB or more. Whatever another logger or another
// process appended since this logger's last entry stays; the logger never
// writes anywhere else, so it needs no file pointer of its own.
constexpr DWORD kLogAccess = GENERIC_READ | FILE_APPEND_DATA;
constexpr DWORD kLogShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One entry's formatted text: at most 4095 bytes and the terminator.
constexpr size_t kEntryTextBuffer = 4096;

const char kErrorPrefix[] = "<div style='color:#ff0000;'>Error: ";
const char kWaringPrefix[] = "<div style='color:#999922;'>Waring: ";
const char kRecordPrefix[] = "<div style='color:#44aa22;'>Record: ";
const char kEntryEnd[] = "</div>";
const char kHeaderStart[] = "<p style='color:#0000ff;'>";
const char kHeaderEnd[] = "</p>";

// "创建日志失败！" (creating the log failed), in code page 936.
const char kCreateFailedText[] = "\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCA\xA7\xB0\xDC\xA3\xA1";

void WriteAll(CFileHandle& file, const std::string& bytes) {
  DWORD written = 0;
  // A failed or short write is not reported: the entry is lost, the file
  // stays open.
  file.Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written);
}

}  // namespace

CHtmlLog::CHtmlLog() { m_lock.Init(kCritSecSpinCount); }

CHtmlLog::CHtmlLog(const wchar_t* fileName, int option) : m_nOption(option), m_bConfigured(1) {
  BuildLogPath(fileName);
  m_lock.Init(kCritSecSpinCount);
}

CHtmlLog::~CHtmlLog() {
  m_strPath.clear();
  m_strUnused.clear();
  m_file.Close();
  m_lock.Delete();
}

void CHtmlLog::SetLogFile(const wchar_t* fullPath, int option) {
  CCritSecLock hold(m_lock);
  if (m_bConfigured) return;
  // An unconfigured logger never holds a file (its empty path never opens),
  // so there is none to release here.
  m_strPath = fullPath ? fullPath : L"";
  m_nOption = option;
  m_bConfigured = 1;
}

// ILog's three operations are printf-style variadics: the host's interface.
void CHtmlLog::Error(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  WriteEntry(kErrorPrefix, format, args);
  va_end(args);
}

void CHtmlLog::Waring(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  WriteEntry(kWaringPrefix, format, args);
  va_end(args);
}

void CHtmlLog::Record(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  WriteEntry(kRecordPrefix, format, args);
  va_end(args);
}

void CHtmlLog::WriteEntry(const char* prefix, const char* format, va_list args) {
  // Formatted on the caller's thread, before the lock. Longer text is cut to
  // the buffer: 4095 bytes (a double-byte character may lose its second half
  // at the cut).
  char text[kEntryTextBuffer] = {};
  std::vsnprintf(text, sizeof text, format, args);
  std::string element;
  element.reserve(std::strlen(prefix) + std::strlen(text) + sizeof kEntryEnd);
  element.append(prefix).append(text).append(kEntryEnd);

  CCritSecLock hold(m_lock);
  if (!OpenLogFile()) return;
  WriteAll(m_file, element);  // at the end: append access
}

// A failed open leaves the file handle closed, so the next entry tries again.
int CHtmlLog::OpenLogFile() {
  if (m_file.GetHandle()) return 1;
  if (!m_file.Open(m_strPath.c_str(), kLogAccess, kLogShare, OPEN_ALWAYS) &&
      !m_file.Open(m_strPath.c_str(), kLogAccess, kLogShare, CREATE_ALWAYS)) {
    // Shown with the lock held: other threads' entries wait for the user.
    ShowFatalMessage(kCreateFailedText);
    return 0;
  }
  const std::string header = std::string(kHeaderStart) + GetDateString() + " " + GetTimeString() + kHeaderEnd;
  WriteAll(m_file, header);  // at the end: append access
  return 1;
}

int CHtmlLog::BuildLogPath(const wchar_t* fileName) {
  wchar_t modulePath[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
  m_strPath = LogPathBesideModule(modulePath, length, fileName);
  return 1;
}

std::wstring LogPathBesideModule(const wchar_t* modulePath, DWORD queryResult, const wchar_t* fileName) {
  std::wstring directory;
  // A cut path (the query fills the whole buffer) would give a wrong
  // directory; it is treated as a path without one.
  if (queryResult > 0 && queryResult < MAX_PATH) {
    const std::wstring path(modulePath, queryResult);
    const size_t slash = path.rfind(L'\\');
    if (slash != std::wstring::npos) directory = path.substr(0, slash + 1);
  }
  return directory + (fileName ? fileName : L"");
}

void CreateDefaultLog(const wchar_t* fileName) {
  if (g_pLog) return;
  g_pLog = new CHtmlLog(fileName, 0);
}
