// The text kvclient reads besides its options: frames written as
// 'TAG PARAM text...' or 'TAG PARAM hex:4142...' (lines of standard input,
// and the frames of a script), and regression scripts of send, expect and
// expect-close lines (README.md beside this file). Both are read whole
// before the client connects, so that a bad line is reported before
// anything has been sent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvclient {

// Every field starts at a value, so that a frame or step copied before the
// parser has filled it (a vector growing, a refused line) copies no
// indeterminate bytes.
struct FrameSpec {
  unsigned short tag = 0;
  unsigned int param = 0;
  std::vector<unsigned char> body;
};

// One command of a script, with its line for the reports.
struct ScriptStep {
  enum Kind { kSend, kExpect, kExpectClose };
  Kind kind = kSend;
  unsigned long line = 0;
  FrameSpec frame;  // send and expect only
};

// "TAG", "PARAM" and a body given as text or as hex digits into `frame`.
// Returns null on success, else what is wrong.
const char* MakeFrame(const char* tag, const char* param, const char* body, size_t bodyLength, bool hex,
                      FrameSpec* frame);

// Every line of standard input as a frame. Returns kOk, or kBadInput after
// the message naming the line.
int ReadStdinFrames(std::vector<FrameSpec>* frames);

// The script at `path`, every line checked. Returns kOk, or kBadInput after
// the message naming the file and the line.
int ReadScript(const char* path, std::vector<ScriptStep>* steps);

}  // namespace kvclient
