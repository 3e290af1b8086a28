#include "util/paths.h"

namespace {

DWORD ModuleFileName(char* buffer, DWORD size) { return ::GetModuleFileNameA(nullptr, buffer, size); }
DWORD ModuleFileName(wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); }

template <typename Char>
std::basic_string<Char> ModulePath() {
  Char buffer[MAX_PATH] = {};
  const DWORD length = ModuleFileName(buffer, MAX_PATH);
  if (length == 0) return std::basic_string<Char>();
  // A path that does not fit comes back cut to the buffer, and some systems
  // then leave it unterminated.
  buffer[MAX_PATH - 1] = 0;
  return std::basic_string<Char>(buffer);
}

// Offset just past the last backslash, or 0 when there is none. Double-byte
// characters of the ANSI code page are stepped over whole: their trail byte
// may have the value of a backslash (0x5C in code page 936).
size_t EndOfDir(const std::string& path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size())
      ++i;
    else if (path[i] == '\\')
      end = i + 1;
  }
  return end;
}

size_t EndOfDir(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? 0 : slash + 1;
}

template <typename Char>
std::basic_string<Char> ModuleDir() {
  const std::basic_string<Char> path = ModulePath<Char>();
  return path.substr(0, EndOfDir(path));
}

}  // namespace

std::string GetModulePath() { return ModulePath<char>(); }
std::wstring GetModulePathW() { return ModulePath<wchar_t>(); }
std::string GetModuleDir() { return ModuleDir<char>(); }
std::wstring GetModuleDirW() { return ModuleDir<wchar_t>(); }

std::wstring TextAfterLast(const std::wstring& path, wchar_t separator, bool wholeWhenAbsent) {
  const size_t found = path.rfind(separator);
  if (found == std::wstring::npos) return wholeWhenAbsent ? path : std::wstring();
  return path.substr(found + 1);
}

std::wstring ExtractFileName(const std::wstring& path) { return TextAfterLast(path, L'\\', true); }
