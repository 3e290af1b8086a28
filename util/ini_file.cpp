#include "util/ini_file.h"

#include "util/paths.h"

CIniFile::CIniFile(const std::string& name) : m_strPath(GetModuleDir() + name) {}

std::string CIniFile::GetString(const char* section, const char* key, const char* defaultValue) const {
  char value[MAX_PATH] = {};
  ::GetPrivateProfileStringA(section, key, defaultValue, value, MAX_PATH, m_strPath.c_str());
  value[MAX_PATH - 1] = '\0';
  // Up to the first zero: of a zero-separated list of key names, the first.
  return std::string(value);
}

int CIniFile::GetInt(const char* section, const char* key, int defaultValue) const {
  return static_cast<int>(::GetPrivateProfileIntA(section, key, defaultValue, m_strPath.c_str()));
}
