// korvane_log_sample.exe PATH
// Writes a few entries of each kind to the HTML log file PATH (taken as
// given, relative to the current directory unless it is a full path), as a
// host of the library would.
#include "util/platform.h"

#include <cstdio>
#include <string>

#include "log/html_log.h"
#include "log/sys_error.h"
#include "util/text_convert.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvane_log_sample PATH\n");
    return 2;
  }
  wchar_t* path = AnsiToWide(argv[1]);
  if (!path) return 1;
  CHtmlLog log;
  log.SetLogFile(path, 0);
  delete[] path;

  log.Record("client started, connecting to %s:%u", "127.0.0.1", 7000u);
  log.Record("connected; sending %d frames", 3);
  log.Waring("frame %d of %d bytes waited %d ms in the send queue", 2, 4096, 120);
  // "连接已断开" (the connection was closed), as a host writes it: code page 936.
  log.Waring("%s: receive ended", "\xC1\xAC\xBD\xD3\xD2\xD1\xB6\xCF\xBF\xAA");
  std::string reason = CSysErrorException("", ERROR_FILE_NOT_FOUND).GetText();
  Trim(reason);
  log.Error("settings file missing (error %d): %s", static_cast<int>(ERROR_FILE_NOT_FOUND), reason.c_str());
  log.Record("stopped");
  return 0;
}
