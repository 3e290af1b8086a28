// kvclient: a sample host of korvane.dll, built on the public header and the
// DLL (and util's header-only handle owner for its one event).
//
//   kvclient ADDRESS PORT [options]
//
// Connects to ADDRESS:PORT, sends the frames given with --send/--send-hex
// and then those read from standard input (--stdin), prints every frame
// received (tag, param, length, then a hexdump -C style dump) and says when
// the server has closed. After the single frames it can run a bulk transfer
// (--bulk N) and then stay idle (--idle SECONDS) to show the CPU time an idle
// connected client costs.
//
// With --script FILE it runs a regression script instead of the single
// frames: the frames to send and the answers expected back, in order (the
// format is in --help and README.md beside this file). Every answer that
// differs is reported with its script line; the exit status says whether
// all matched.
//
// Waiting is always on the client's receive event, bounded by --wait: the
// longest time without the next expected frame before kvclient gives up.
//
// Its parts: options.cpp (the command line), script.cpp (the text forms of
// frames and scripts), session.cpp (the run on a connection); status.h
// gives the exit statuses.
#include "common/tool_args.h"
#include "options.h"
#include "script.h"
#include "session.h"
#include "status.h"

int main(int argc, char** argv) {
  tools::UseBinaryOutput();
  kvclient::Options options;
  int status = kvclient::kOk;
  if (!kvclient::ParseOptions(argc, argv, &options, &status)) return status;
  if (options.readStdin) status = kvclient::ReadStdinFrames(&options.frames);
  if (status == kvclient::kOk && options.scriptPath) status = kvclient::ReadScript(options.scriptPath, &options.script);
  if (status != kvclient::kOk) return status;
  return kvclient::Run(options);
}
