#include "script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/tool_args.h"
#include "korvane.h"
#include "status.h"

namespace kvclient {

const char* MakeFrame(const char* tag, const char* param, const char* body, size_t bodyLength, bool hex,
                      FrameSpec* frame) {
  if (!tools::ParseTo(tag, 0xFFFF, &frame->tag)) return "TAG must be 0 to 65535";
  if (!tools::ParseTo(param, 0xFFFFFFFFu, &frame->param)) return "PARAM must be 0 to 4294967295";
  if (hex) {
    const std::string digits(body, bodyLength);
    frame->body.resize(PACKET_MAX_BODY);
    size_t length = 0;
    if (!tools::ParseHexBytes(digits.c_str(), frame->body.data(), frame->body.size(), &length))
      return "HEX must be pairs of hex digits, at most 4088 bytes";
    frame->body.resize(length);
  } else {
    if (bodyLength > PACKET_MAX_BODY) return "the body is longer than 4088 bytes";
    frame->body.assign(body, body + bodyLength);
  }
  return nullptr;
}

namespace {

// 'TAG PARAM text...' or 'TAG PARAM hex:4142...'; the body is everything
// after the one space that follows PARAM, inner spaces included.
const char* ParseFrameText(const std::string& line, FrameSpec* frame) {
  const size_t tagEnd = line.find(' ');
  if (tagEnd == std::string::npos) return "expected 'TAG PARAM text' or 'TAG PARAM hex:HEX'";
  const size_t paramEnd = line.find(' ', tagEnd + 1);
  const std::string tag = line.substr(0, tagEnd);
  const std::string param =
      line.substr(tagEnd + 1, paramEnd == std::string::npos ? std::string::npos : paramEnd - tagEnd - 1);
  std::string body = paramEnd == std::string::npos ? std::string() : line.substr(paramEnd + 1);
  const bool hex = body.compare(0, 4, "hex:") == 0;
  if (hex) body.erase(0, 4);
  return MakeFrame(tag.c_str(), param.c_str(), body.data(), body.size(), hex, frame);
}

// Hands every line of `in` to `handle(line, &error)` with its line end
// removed, skipping blank lines and lines starting with '#'. A line that
// `handle` refuses is reported as "SOURCE line N: error". Returns kOk or
// kBadInput after the message.
template <class Handle>
int ReadLines(FILE* in, const char* source, Handle handle) {
  std::string line;
  unsigned long number = 0;
  char chunk[1024];
  bool atEnd = false;
  while (!atEnd) {
    line.clear();
    for (;;) {
      if (!std::fgets(chunk, sizeof chunk, in)) {
        atEnd = true;
        break;
      }
      line += chunk;
      if (!line.empty() && line.back() == '\n') break;
    }
    if (atEnd && line.empty()) break;
    ++number;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string error;
    if (!handle(line, number, &error)) return Fail(kBadInput, "%s line %lu: %s", source, number, error.c_str());
  }
  if (std::ferror(in)) return Fail(kBadInput, "cannot read %s", source);
  return kOk;
}

// "send FRAME", "expect FRAME" or "expect-close" (trailing blanks allowed),
// FRAME as ParseFrameText reads it.
bool ParseScriptLine(const std::string& line, ScriptStep* step, std::string* error) {
  const size_t wordEnd = line.find(' ');
  const std::string word = line.substr(0, wordEnd);
  const std::string rest = wordEnd == std::string::npos ? std::string() : line.substr(wordEnd + 1);
  if (word == "send" || word == "expect") {
    step->kind = word == "send" ? ScriptStep::kSend : ScriptStep::kExpect;
    if (const char* problem = ParseFrameText(rest, &step->frame)) {
      *error = word + ": " + problem;
      return false;
    }
    return true;
  }
  if (word == "expect-close") {
    if (rest.find_first_not_of(" \t") != std::string::npos) {
      *error = "expect-close takes nothing after it";
      return false;
    }
    step->kind = ScriptStep::kExpectClose;
    return true;
  }
  *error = "unknown command '" + word + "' (send, expect or expect-close)";
  return false;
}

}  // namespace

int ReadStdinFrames(std::vector<FrameSpec>* frames) {
  return ReadLines(stdin, "standard input", [frames](const std::string& line, unsigned long, std::string* error) {
    FrameSpec frame;
    if (const char* problem = ParseFrameText(line, &frame)) {
      *error = problem;
      return false;
    }
    frames->push_back(std::move(frame));
    return true;
  });
}

int ReadScript(const char* path, std::vector<ScriptStep>* steps) {
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    const int error = errno;
    return Fail(kBadInput, "cannot open script '%s' (%s)", path, std::strerror(error));
  }
  bool closeExpected = false;
  const int status = ReadLines(file, path, [&](const std::string& line, unsigned long number, std::string* error) {
    // Commands may be indented; a line of blanks or an indented comment is skipped.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    // The connection is over after the close: nothing could be sent or
    // received any more, so a command there is a mistake in the script.
    if (closeExpected) {
      *error = "nothing may follow expect-close";
      return false;
    }
    ScriptStep step;
    step.line = number;
    if (!ParseScriptLine(line.substr(start), &step, error)) return false;
    closeExpected = step.kind == ScriptStep::kExpectClose;
    steps->push_back(std::move(step));
    return true;
  });
  std::fclose(file);
  return status;
}

}  // namespace kvclient
