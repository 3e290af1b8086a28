// korvane.dll's entry point: loading and unloading do no work. Winsock is
// started by the first socket creation that needs it, never here.
#include "util/platform.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
