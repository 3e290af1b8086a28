// korvane.dll's entry point: loading and unloading do no work. Winsock is
// started by the first Start of the process, which takes the library's own
// reference (HoldWinsock), never here.
#include "util/platform.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
