// The little a program of tests/msvc_host needs in place of a C runtime:
// operator new and delete on the process heap, and text to standard output.
#pragma once

#include <windows.h>

// Writes text to standard output.
void Print(const char* text);
// printf-style (wvsprintfA's formats: no floating point), at most 1023
// characters.
void PrintFormat(const char* format, ...);
// The text's length, without the terminating zero.
unsigned TextLength(const char* text);
