// Where the running program is, and the parts of a path.
//
// The module is the executable of the current process (the host that loaded
// the library), not the library itself. Paths use the backslash as their
// separator. Path queries use a buffer of MAX_PATH (260) characters,
// terminator included: a query that fails gives an empty string, and a path
// that does not fit gives the system's truncation, cut to 259 characters.
#pragma once

#include "util/platform.h"

#include <string>

std::string GetModulePath();
std::wstring GetModulePathW();
// The module path up to and including its last backslash; empty when it holds
// none. The narrow form steps over double-byte characters of the ANSI code
// page, so a trail byte equal to a backslash is never taken for one.
std::string GetModuleDir();
std::wstring GetModuleDirW();

// The text after the last backslash of `path`; the whole path when it holds
// none.
std::wstring ExtractFileName(const std::wstring& path);

// The text after the last `separator` in `path` (empty when the separator is
// the last character). When `path` holds no separator: the whole path if
// `wholeWhenAbsent`, else an empty string.
std::wstring TextAfterLast(const std::wstring& path, wchar_t separator, bool wholeWhenAbsent);
