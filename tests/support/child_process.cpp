/*
 * Maps names to routines, filled in by static ChildRegistration objects before main, and starts
 * processes whose command line selects one. The new process must pass its arguments to
 * RunChildIfAsked, which does nothing unless the first is --child.
 */
#include "support/child_process.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {
// A local static is built on first use, so registrations from other source files work whatever
// their initialisation order.
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> registry;
  return registry;
}
}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { Registry()[name] = main; }

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
  if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
  // An unknown name exits with 127. For "--child NAME 5" the routine gets argc 1 and argv[0] "5".
  auto found = Registry().find(argv[2]);
  *exitCode = found == Registry().end() ? 127 : found->second(argc - 3, argv + 3);
  return true;
}

HANDLE StartChildProgram(const std::wstring& program, const char* name, const std::wstring& args) {
  std::wstring command = L"\"" + program + L"\" --child " + std::wstring(name, name + std::strlen(name));
  if (!args.empty()) command += L" " + args;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer.
  if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

HANDLE StartChild(const char* name, const char* args) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  self[MAX_PATH - 1] = L'\0';
  std::wstring wideArgs;
  if (args && *args) {
    // The length includes the terminator: "5 7" gives 4, and 3 characters remain after pop_back.
    int length = ::MultiByteToWideChar(CP_ACP, 0, args, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    wideArgs.resize(static_cast<size_t>(length));
    ::MultiByteToWideChar(CP_ACP, 0, args, -1, &wideArgs[0], length);
    wideArgs.pop_back();  // the terminator
  }
  return StartChildProgram(self, name, wideArgs);
}
