// kvclient's command line: ADDRESS PORT and the options, from one table
// (options.cpp) that makes both the parser and --help.
#pragma once

#include "korvane.h"

#include <vector>

#include "script.h"

namespace kvclient {

struct Options {
  const char* address = nullptr;
  unsigned short port = 0;
  std::vector<FrameSpec> frames;
  const char* scriptPath = nullptr;
  std::vector<ScriptStep> script;
  bool readStdin = false;
  bool expectGiven = false;
  unsigned long expect = 0;
  DWORD waitMs = 5000;
  unsigned long bulk = 0;
  unsigned long size = 64;
  unsigned long window = 64;
  bool noEcho = false;
  unsigned long idleSeconds = 0;
};

// Reads the command line into `options`. False when the run ends here, with
// *exitStatus: kOk after --help, kBadInput after the message on a bad
// argument.
bool ParseOptions(int argc, char** argv, Options* options, int* exitStatus);

}  // namespace kvclient
