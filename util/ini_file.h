// CIniFile: string and integer settings from one INI file in the directory of
// the process's executable, read through the system's private-profile
// functions. Reads report nothing: a missing file, section or key gives the
// caller's default, as the system does.
#pragma once

#include "util/platform.h"

#include <string>

class CIniFile {
 public:
  // `name` is relative to the executable's directory (a plain file name or a
  // relative path such as "conf\\app.ini") and is joined to it as it stands.
  explicit CIniFile(const std::string& name);

  // Section, key and default pass to the system unchanged, with its meaning
  // for each (a null key gives the section's key names, of which the result
  // holds the first). The result is cut to 259 characters.
  std::string GetString(const char* section, const char* key, const char* defaultValue) const;
  int GetInt(const char* section, const char* key, int defaultValue) const;

 private:
  std::string m_strPath;  // full path of the INI file, fixed at construction
};
