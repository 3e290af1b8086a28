#include "support/child_process.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> registry;
  return registry;
}
}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { Registry()[name] = main; }

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
  if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
  auto found = Registry().find(argv[2]);
  *exitCode = found == Registry().end() ? 127 : found->second(argc - 3, argv + 3);
  return true;
}

HANDLE StartChild(const char* name, const char* args) {
  char self[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  self[MAX_PATH - 1] = '\0';
  std::string command = std::string("\"") + self + "\" --child " + name;
  if (args && *args) command += std::string(" ") + args;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}
