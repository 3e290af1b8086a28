// The CFileHandle operations over its remembered path: its parts, and a copy
// of the file it names. They live beside the path helpers and file
// operations they are made of.
#include "util/platform.h"

#include "log/file_handle.h"
#include "util/file_ops.h"
#include "util/paths.h"

std::wstring CFileHandle::GetFileName() const { return TextAfterLast(m_strPath, L'\\', false); }

std::wstring CFileHandle::GetExtension() const { return TextAfterLast(m_strPath, L'.', false); }

BOOL CFileHandle::CopyTo(const std::wstring& newPath, BOOL failIfExists) const {
  return FileCopy(m_strPath, newPath, failIfExists);
}
