/*
 * Turns the command line into an Options value, or into a message and an exit status. Each entry
 * of the option table pairs its help text with a callback that writes into the caller's Options,
 * and the operands are gathered separately. What depends on several arguments together is checked
 * only after the whole line has been read, because options may come in any order. Frames given as
 * arguments are built here through MakeFrame, while --stdin and --script are only noted for main
 * to read afterwards.
 */
#include "options.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/tool_args.h"
#include "common/tool_options.h"
#include "status.h"

namespace kvclient {
namespace {

// What --help prints after the options.
const char kNotes[] =
    "TAG is 0 to 65535, PARAM 0 to 4294967295, both decimal or 0x hex.\n"
    "\n"
    "Script lines run in order; blank lines and lines starting with # are skipped:\n"
    "  send TAG PARAM text...     send a frame; the body is everything after the\n"
    "  send TAG PARAM hex:4142    space that follows PARAM, or hex digit pairs\n"
    "  expect TAG PARAM text...   the next frame received must be exactly this\n"
    "  expect TAG PARAM hex:4142  (tag, param and body); waits up to --wait ms\n"
    "  expect-close               the server must close next, sending nothing more\n"
    "Frames after the last expect are not checked; end with expect-close to\n"
    "make sure none comes. Every answer that differs is reported with its line.\n"
    "\n"
    "Exit status: 0 success (with --script: every answer matched); 1 bad\n"
    "arguments, input or script; 2 no connection; 3 time-out, or the server\n"
    "closed before an expected frame; 4 a bulk echo or a script answer differed.\n";

// TAG:PARAM:BODY; the body is the rest after the second colon, colons and all.
const char* ParseSendArgument(const char* argument, bool hex, FrameSpec* frame) {
  const char* first = std::strchr(argument, ':');
  // With no first colon this is null too, so the one test below covers both missing colons.
  const char* second = first ? std::strchr(first + 1, ':') : nullptr;
  if (!second) return hex ? "expected TAG:PARAM:HEX" : "expected TAG:PARAM:TEXT";
  // MakeFrame takes tag and param as null-terminated strings, so both are copied out of the
  // argument. For "5:7:a:b" they are "5" and "7", and the body "a:b" is passed in place with its
  // length, 3.
  const std::string tag(argument, first);
  const std::string param(first + 1, second);
  // A returned error is a string literal, so it stays valid after tag and param are destroyed.
  return MakeFrame(tag.c_str(), param.c_str(), second + 1, std::strlen(second + 1), hex, frame);
}

// The checks between options, and the operands. Returns kOk, or the exit
// status after the message.
int CheckCommandLine(const std::vector<const char*>& operands, Options* options) {
  // A script lists every frame and answer itself.
  if (options->scriptPath && (!options->frames.empty() || options->readStdin || options->expectGiven))
    return Fail(kBadInput, "--script cannot be combined with --send, --send-hex, --stdin or --expect");
  if (operands.size() != 2) return Fail(kBadInput, "expected ADDRESS PORT (try --help)");
  const std::string badAddress = tools::TakeAddress(operands[0], &options->address);
  if (!badAddress.empty()) return Fail(kBadInput, "%s", badAddress.c_str());
  // 0xFFFF is the most an unsigned short holds. Zero is within what ParseTo accepts, hence the
  // separate test.
  if (!tools::ParseTo(operands[1], 0xFFFF, &options->port) || options->port == 0)
    return Fail(kBadInput, "bad port '%s' (1 to 65535)", operands[1]);
  return kOk;
}

}  // namespace

// On false, options may be partly filled, since the callbacks store values as they go.
bool ParseOptions(int argc, char** argv, Options* options, int* exitStatus) {
  // --send and --send-hex: one frame more each time they are given.
  auto frame = [options](bool hex) {
    // Captured by value: hex is a parameter of the outer lambda and is gone by the time the
    // table's callback runs.
    return tools::Place{[options, hex](const char* name, const char* value) {
      FrameSpec frame;
      if (const char* error = ParseSendArgument(value, hex, &frame)) return std::string(name) + ": " + error;
      // Reached only by a frame that parsed whole. ReadStdinFrames later appends to the same
      // vector, so these frames are sent first.
      options->frames.push_back(std::move(frame));
      // An empty string means success. It is spelled as std::string so that both returns of the
      // lambda have the same type.
      return std::string();
    }};
  };
  // --expect also sets expectGiven because "--expect 0" differs from leaving it out: SendAndAwait
  // then returns without waiting, even with nothing sent. The --wait limit stays below INFINITE
  // (0xFFFFFFFF), so every wait ends. The largest --idle is 2000000 * 1000 = 2000000000 ms, under
  // the DWORD limit of 4294967295. Run takes 0 in bulk or idleSeconds as not asked for.
  const tools::CommandLine line = {
      "kvclient",
      "ADDRESS PORT",
      {
          {"--send", "TAG:PARAM:TEXT", "send a frame with a text body (repeatable)", frame(false)},
          {"--send-hex", "TAG:PARAM:HEX", "send a frame with a body given in hex digits", frame(true)},
          {"--stdin", nullptr,
           "then send one frame per line of standard input:\n"
           "'TAG PARAM text...' or 'TAG PARAM hex:4142...'",
           tools::Flag(&options->readStdin)},
          {"--expect", "N",
           "frames to wait for after sending (default: one\n"
           "per frame sent; with nothing to send, bulk or\n"
           "idle, wait until the server closes)",
           tools::Noted(&options->expectGiven, tools::Number(&options->expect, 0xFFFFFFFFu))},
          {"--wait", "MS",
           "give up after MS ms without an expected frame\n"
           "(default 5000)",
           tools::Number(&options->waitMs, 0x7FFFFFFF)},
          {"--bulk", "N",
           "then send N frames and count their echoes,\n"
           "printing frames per second",
           tools::Number(&options->bulk, 0xFFFFFFFFu, 1)},
          {"--size", "BYTES", "body size of bulk frames, 0 to 4088 (default 64)",
           tools::Number(&options->size, PACKET_MAX_BODY)},
          {"--window", "N", "bulk frames in flight at most (default 64)",
           tools::Number(&options->window, 0xFFFFFFFFu, 1)},
          {"--no-echo", nullptr, "bulk: count frames written, expect no echoes", tools::Flag(&options->noEcho)},
          // Seconds, kept below what a DWORD of milliseconds holds.
          {"--idle", "SECONDS",
           "then stay connected and idle, and print the\n"
           "process CPU time used meanwhile",
           tools::Number(&options->idleSeconds, 2000000, 1)},
          {"--script", "FILE",
           "instead of single frames, run a script: send the\n"
           "frames it lists and check the answers (not with\n"
           "--send, --send-hex, --stdin or --expect)",
           tools::Text(&options->scriptPath)},
      },
      kNotes,
      29,  // the column of the script lines in the notes
  };
  std::vector<const char*> operands;
  // exitStatus is already set when this fails, and --help ends here too, before the operands are
  // required.
  if (!tools::ParseCommandLine(line, argc, argv, &operands, exitStatus)) return false;
  *exitStatus = CheckCommandLine(operands, options);
  return *exitStatus == kOk;
}

}  // namespace kvclient
