#include "util/platform.h"

#include "util/file_handle.h"

#include "util/paths.h"
#include "util/text_convert.h"

namespace {

HANDLE OpenOrNull(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

HANDLE CreateWide(const wchar_t* name, DWORD access, DWORD share, DWORD disposition) {
  return OpenOrNull(::CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}
HANDLE CreateNarrow(const char* name, DWORD access, DWORD share, DWORD disposition) {
  return OpenOrNull(::CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// SetFilePointer with a 64-bit distance whose high half is 0: the 32-bit
// distance is an unsigned offset, never a step back.
DWORD MoveForward(HANDLE file, DWORD distance, DWORD origin) {
  LONG high = 0;
  return ::SetFilePointer(file, static_cast<LONG>(distance), &high, origin);
}

}  // namespace

CFileHandle::CFileHandle(const std::wstring& path) : m_strPath(path) {}

CFileHandle::CFileHandle(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition)
    : m_file(CreateWide(name, desiredAccess, shareMode, creationDisposition)) {
  // A null name names nothing: it is remembered as the empty path.
  if (name) m_strPath = name;
}

CFileHandle::CFileHandle(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition)
    : m_file(CreateNarrow(name, desiredAccess, shareMode, creationDisposition)) {
  // The conversion runs after a failed open too; keep the open's error for
  // the caller.
  const DWORD openError = ::GetLastError();
  RememberNarrowName(name);
  ::SetLastError(openError);
}

CFileHandle::~CFileHandle() = default;  // the owner closes a held handle

int CFileHandle::Open(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
  Close();
  m_file.Reset(CreateWide(name, desiredAccess, shareMode, creationDisposition));
  if (!m_file) return 0;
  m_strPath = name;
  return 1;
}

int CFileHandle::Open(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
  Close();
  m_file.Reset(CreateNarrow(name, desiredAccess, shareMode, creationDisposition));
  if (!m_file) return 0;
  RememberNarrowName(name);
  return 1;
}

int CFileHandle::OpenIfClosed(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition) {
  if (m_file) {
    Close();
    return 0;
  }
  return Open(name, desiredAccess, shareMode, creationDisposition);
}

BOOL CFileHandle::Write(const void* data, DWORD count, DWORD* written) {
  return ::WriteFile(m_file.Get(), data, count, written, nullptr);
}

BOOL CFileHandle::Read(void* buffer, DWORD count, DWORD* read) {
  return ::ReadFile(m_file.Get(), buffer, count, read, nullptr);
}

unsigned long long CFileHandle::GetSize() { return ::GetFileSize(m_file.Get(), nullptr); }

DWORD CFileHandle::Seek(DWORD distance, DWORD origin) { return MoveForward(m_file.Get(), distance, origin); }

long long CFileHandle::SeekToEnd() {
  const DWORD size = static_cast<DWORD>(GetSize());
  return static_cast<LONG>(MoveForward(m_file.Get(), size, FILE_BEGIN));
}

DWORD CFileHandle::SeekToBegin() { return MoveForward(m_file.Get(), 0, FILE_BEGIN); }

DWORD CFileHandle::GetPosition() { return MoveForward(m_file.Get(), 0, FILE_CURRENT); }

BOOL CFileHandle::GetFileTimes(FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  return ::GetFileTime(m_file.Get(), creation, lastAccess, lastWrite);
}

void CFileHandle::Close() { m_file.Reset(); }

void CFileHandle::RememberNarrowName(const char* name) {
  wchar_t* wide = AnsiToWide(name);
  // A name that does not convert (a null name) is remembered as the empty
  // path.
  m_strPath = wide ? wide : L"";
  delete[] wide;
}

// The operations over the remembered path: its parts, from the path
// helpers, and a copy of the file it names.
std::wstring CFileHandle::GetFileName() const { return TextAfterLast(m_strPath, L'\\', false); }

std::wstring CFileHandle::GetExtension() const { return TextAfterLast(m_strPath, L'.', false); }

BOOL CFileHandle::CopyTo(const std::wstring& newPath, BOOL failIfExists) const {
  return ::CopyFileW(m_strPath.c_str(), newPath.c_str(), failIfExists);
}
