#include "util/fatal_message.h"

#include "util/platform.h"

void ShowFatalMessage(const char* text) {
  char path[MAX_PATH] = {};
  // GetModuleFileNameA cuts a longer path and may then leave it unterminated.
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  path[MAX_PATH - 1] = '\0';
  ::MessageBoxA(::GetActiveWindow(), text, path, MB_OK);
}
