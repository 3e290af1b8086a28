#pragma once

// Reports a fatal misuse or a failed construction: a modal message box owned
// by the active window, captioned with the host executable's full path, with
// one OK button. Returns when the user has closed it. `text` is narrow text
// in the ANSI code page.
void ShowFatalMessage(const char* text);
