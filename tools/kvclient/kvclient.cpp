// kvclient: a sample host of korvane.dll, built on the public header alone.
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
// format is in kUsage and README.md beside this file). Every answer that
// differs is reported with its script line; the exit status says whether
// all matched.
//
// Waiting is always on the client's receive event, bounded by --wait: the
// longest time without the next expected frame before kvclient gives up.
//
// Exit status: 0 success; 1 bad arguments, input or script; 2 no connection;
// 3 time-out, or the server closed before the expected frames came;
// 4 an echoed bulk frame, or an answer a script expected, differed.
#include "korvane.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/tool_args.h"

namespace {

const char kUsage[] =
    "usage: kvclient ADDRESS PORT [options]\n"
    "  --send TAG:PARAM:TEXT      send a frame with a text body (repeatable)\n"
    "  --send-hex TAG:PARAM:HEX   send a frame with a body given in hex digits\n"
    "  --stdin                    then send one frame per line of standard input:\n"
    "                             'TAG PARAM text...' or 'TAG PARAM hex:4142...'\n"
    "  --expect N                 frames to wait for after sending (default: one\n"
    "                             per frame sent; with nothing to send, bulk or\n"
    "                             idle, wait until the server closes)\n"
    "  --wait MS                  give up after MS ms without an expected frame\n"
    "                             (default 5000)\n"
    "  --bulk N                   then send N frames and count their echoes,\n"
    "                             printing frames per second\n"
    "  --size BYTES               body size of bulk frames, 0 to 4088 (default 64)\n"
    "  --window N                 bulk frames in flight at most (default 64)\n"
    "  --no-echo                  bulk: count frames written, expect no echoes\n"
    "  --idle SECONDS             then stay connected and idle, and print the\n"
    "                             process CPU time used meanwhile\n"
    "  --script FILE              instead of single frames, run a script: send the\n"
    "                             frames it lists and check the answers (not with\n"
    "                             --send, --send-hex, --stdin or --expect)\n"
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

enum ExitStatus { kOk = 0, kBadInput = 1, kNoConnection = 2, kIncomplete = 3, kMismatch = 4 };

// Bulk frames carry this tag and their index as param.
const unsigned short kBulkTag = 0xB0;

struct FrameSpec {
  unsigned short tag;
  unsigned int param;
  std::vector<unsigned char> body;
};

// One command of a script, with its line for the reports.
struct ScriptStep {
  enum Kind { kSend, kExpect, kExpectClose } kind;
  unsigned long line;
  FrameSpec frame;  // send and expect only
};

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

// One line on standard error, "kvclient: " first; returns `status`.
__attribute__((format(printf, 2, 3))) int Fail(int status, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stderr, "kvclient: %s\n", message);
  std::fflush(stderr);
  return status;
}

// "TAG", "PARAM" and a body given as text or as hex digits into `frame`.
// Returns null on success, else what is wrong.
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

// TAG:PARAM:BODY; the body is the rest after the second colon, colons and all.
const char* ParseSendArgument(const char* argument, bool hex, FrameSpec* frame) {
  const char* first = std::strchr(argument, ':');
  const char* second = first ? std::strchr(first + 1, ':') : nullptr;
  if (!second) return hex ? "expected TAG:PARAM:HEX" : "expected TAG:PARAM:TEXT";
  const std::string tag(argument, first);
  const std::string param(first + 1, second);
  return MakeFrame(tag.c_str(), param.c_str(), second + 1, std::strlen(second + 1), hex, frame);
}

// 'TAG PARAM text...' or 'TAG PARAM hex:4142...'; the body is everything
// after the one space that follows PARAM, inner spaces included.
const char* ParseFrameText(const std::string& line, FrameSpec* frame) {
  const size_t tagEnd = line.find(' ');
  if (tagEnd == std::string::npos) return "expected 'TAG PARAM text' or 'TAG PARAM hex:HEX'";
  const size_t paramEnd = line.find(' ', tagEnd + 1);
  const std::string tag = line.substr(0, tagEnd);
  const std::string param = line.substr(tagEnd + 1, paramEnd == std::string::npos ? std::string::npos : paramEnd - tagEnd - 1);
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

// Reads every line of standard input before connecting, so that a bad line
// is reported before anything has been sent.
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

// Reads the whole script before connecting, so that a bad line is reported
// before anything has been sent.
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

// Returns kOk, or the exit status after the message; sets *help for --help.
int ParseOptions(int argc, char** argv, Options* options, bool* help) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
      *help = true;
      return kOk;
    }
    if (std::strcmp(name, "--stdin") == 0) {
      options->readStdin = true;
      continue;
    }
    if (std::strcmp(name, "--no-echo") == 0) {
      options->noEcho = true;
      continue;
    }
    if (std::strncmp(name, "--", 2) != 0) {
      positional.push_back(name);
      continue;
    }
    static const char* const kWithValue[] = {"--send", "--send-hex", "--expect", "--wait", "--bulk",
                                             "--size", "--window",   "--idle",   "--script"};
    bool known = false;
    for (const char* option : kWithValue) known = known || std::strcmp(name, option) == 0;
    if (!known) return Fail(kBadInput, "unknown option '%s' (try --help)", name);
    if (i + 1 >= argc) return Fail(kBadInput, "%s needs a value", name);
    const char* value = argv[++i];
    bool ok = true;
    if (std::strcmp(name, "--send") == 0 || std::strcmp(name, "--send-hex") == 0) {
      FrameSpec frame;
      if (const char* error = ParseSendArgument(value, std::strcmp(name, "--send-hex") == 0, &frame))
        return Fail(kBadInput, "%s: %s", name, error);
      options->frames.push_back(std::move(frame));
    } else if (std::strcmp(name, "--expect") == 0) {
      ok = tools::ParseTo(value, 0xFFFFFFFFu, &options->expect);
      options->expectGiven = true;
    } else if (std::strcmp(name, "--wait") == 0) {
      ok = tools::ParseTo(value, 0x7FFFFFFF, &options->waitMs);
    } else if (std::strcmp(name, "--bulk") == 0) {
      ok = tools::ParseTo(value, 0xFFFFFFFFu, &options->bulk) && options->bulk > 0;
    } else if (std::strcmp(name, "--size") == 0) {
      ok = tools::ParseTo(value, PACKET_MAX_BODY, &options->size);
    } else if (std::strcmp(name, "--script") == 0) {
      options->scriptPath = value;
    } else if (std::strcmp(name, "--window") == 0) {
      ok = tools::ParseTo(value, 0xFFFFFFFFu, &options->window) && options->window > 0;
    } else {
      // Seconds, kept below what a DWORD of milliseconds holds.
      ok = tools::ParseTo(value, 2000000, &options->idleSeconds) && options->idleSeconds > 0;
    }
    if (!ok) return Fail(kBadInput, "bad value '%s' for %s", value, name);
  }
  // A script lists every frame and answer itself.
  if (options->scriptPath && (!options->frames.empty() || options->readStdin || options->expectGiven))
    return Fail(kBadInput, "--script cannot be combined with --send, --send-hex, --stdin or --expect");
  if (positional.size() != 2) return Fail(kBadInput, "expected ADDRESS PORT (try --help)");
  options->address = positional[0];
  if (!tools::IsDottedIPv4(options->address))
    return Fail(kBadInput, "cannot parse address '%s' (dotted IPv4 expected)", options->address);
  if (!tools::ParseTo(positional[1], 0xFFFF, &options->port) || options->port == 0)
    return Fail(kBadInput, "bad port '%s' (1 to 65535)", positional[1]);
  return kOk;
}

void PrintFrame(const char* direction, IPacket* packet) {
  std::printf("%s tag %u param %u length %u\n", direction, packet->GetTag(), packet->GetParam(),
              packet->GetBodyLength());
  if (packet->GetBodyLength() > 0)
    tools::HexDump(stdout, reinterpret_cast<const unsigned char*>(packet->GetBody()), packet->GetBodyLength());
  std::fflush(stdout);
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Counts the frames the send thread has written (bulk without echo) and
// gives each packet back. Runs on the client's send thread.
class CWrittenCounter : public ISendHook {
 public:
  CWrittenCounter(IKorvane* client, HANDLE written) : m_client(client), m_written(written) {}
  bool OnPacketSent(IPacket* packet) override {
    m_client->ReleasePacket(&packet);
    ::InterlockedIncrement(&m_count);
    ::SetEvent(m_written);
    return true;
  }
  LONG Count() const { return m_count; }

 private:
  IKorvane* const m_client;
  const HANDLE m_written;  // owned by the caller, which outlives the client
  volatile LONG m_count = 0;
};

class CSession {
 public:
  CSession(IKorvane* client, const Options& options) : m_client(client), m_options(options) {}

  // Sends the single frames, then waits for the answers.
  int SendAndAwait() {
    for (const FrameSpec& frame : m_options.frames) {
      if (!SendFrame(frame)) return Fail(kNoConnection, "the client refused to send");
    }
    const bool untilClose = !m_options.expectGiven && m_options.frames.empty() && !m_options.readStdin;
    const unsigned long expected = m_options.expectGiven ? m_options.expect : m_options.frames.size();
    unsigned long received = 0;
    auto print = [&](IPacket* packet) {
      PrintFrame("<-", packet);
      ++received;
    };
    for (;;) {
      if (!untilClose && received >= expected) return kOk;
      if (!AwaitFrame(print)) break;
    }
    if (untilClose && m_closed) return kOk;
    char counts[64];
    std::snprintf(counts, sizeof counts, "%lu of %lu", received, expected);
    if (untilClose) return Fail(kIncomplete, "no frame for %s ms and the server has not closed", WaitText());
    if (m_closed) return Fail(kIncomplete, "the server closed after %s frames", counts);
    return Fail(kIncomplete, "timed out after %s ms with %s frames received", WaitText(), counts);
  }

  // Runs the script's steps in order: a send goes out at once, an expect
  // takes the next frame received and compares it whole, expect-close waits
  // for the server's close. An answer that differs is reported with its line
  // and the script goes on, so one run shows every difference; an answer
  // that does not come within waitMs ends the script (status kIncomplete,
  // whatever differed before).
  int RunScript(const std::vector<ScriptStep>& steps, const char* path) {
    unsigned long answers = 0, matched = 0;
    for (const ScriptStep& step : steps) answers += step.kind != ScriptStep::kSend;
    const unsigned long waitMs = m_options.waitMs;
    int status = kOk;
    for (const ScriptStep& step : steps) {
      if (step.kind == ScriptStep::kSend) {
        if (!SendFrame(step.frame)) {
          status = Fail(kNoConnection, "the client refused to send");
          break;
        }
        continue;
      }
      IPacket* packet = nullptr;
      const Arrival arrival = NextArrival(&packet);
      char got[64] = "";
      if (arrival == Arrival::kFrame) {
        PrintFrame("<-", packet);
        std::snprintf(got, sizeof got, "tag %u param %u length %u", packet->GetTag(), packet->GetParam(),
                      packet->GetBodyLength());
      }
      bool ok = false;
      if (step.kind == ScriptStep::kExpect) {
        const FrameSpec& want = step.frame;
        char wanted[64];
        std::snprintf(wanted, sizeof wanted, "tag %u param %u length %u", want.tag, want.param,
                      static_cast<unsigned>(want.body.size()));
        if (arrival == Arrival::kTimedOut) {
          status = Fail(kIncomplete, "%s line %lu: no answer within %lu ms (expected %s)", path, step.line, waitMs,
                        wanted);
          break;
        }
        if (arrival == Arrival::kClosed) {
          status = Fail(kIncomplete, "%s line %lu: expected %s, but the server closed the connection", path,
                        step.line, wanted);
          break;
        }
        if (packet->GetTag() != want.tag || packet->GetParam() != want.param ||
            packet->GetBodyLength() != want.body.size()) {
          Fail(kMismatch, "%s line %lu: expected %s, got %s", path, step.line, wanted, got);
        } else {
          const unsigned char* body = reinterpret_cast<const unsigned char*>(packet->GetBody());
          size_t at = 0;
          while (at < want.body.size() && body[at] == want.body[at]) ++at;
          ok = at == want.body.size();
          if (!ok)
            Fail(kMismatch, "%s line %lu: body byte %u is 0x%02x, expected 0x%02x (%s)", path, step.line,
                 static_cast<unsigned>(at), body[at], want.body[at], got);
        }
      } else {
        if (arrival == Arrival::kTimedOut) {
          status = Fail(kIncomplete, "%s line %lu: the server did not close within %lu ms", path, step.line, waitMs);
          break;
        }
        ok = arrival == Arrival::kClosed;
        if (!ok) Fail(kMismatch, "%s line %lu: expected the server to close, got %s", path, step.line, got);
      }
      if (packet) m_client->ReleasePacket(&packet);
      if (ok)
        ++matched;
      else
        status = kMismatch;
    }
    NoteClosed();  // a close seen by now is told before the summary
    std::printf("script: %lu of %lu answers matched\n", matched, answers);
    std::fflush(stdout);
    return status;
  }

  // Sends m_options.bulk frames, at most m_options.window in flight, and
  // counts them back: echoes from the server, or frames written to the
  // socket with --no-echo. Echoes are checked against what was sent.
  int Bulk(CWrittenCounter* written, HANDLE writtenEvent) {
    const unsigned long total = m_options.bulk;
    const unsigned int size = static_cast<unsigned int>(m_options.size);
    std::vector<unsigned char> body(size);
    for (unsigned int j = 0; j < size; ++j) body[j] = static_cast<unsigned char>(j * 31 + 7);
    std::printf("bulk: %lu frames of %u bytes, up to %lu in flight, %s\n", total, size, m_options.window,
                written ? "counting frames written" : "counting echoes");
    std::fflush(stdout);

    unsigned long sent = 0, done = 0, echoed = 0;
    unsigned long nextQuarter = 1;
    bool mismatch = false;
    auto check = [&](IPacket* packet) {
      if (written) return;  // not an echo of ours: counted, not checked
      if (!mismatch && (packet->GetTag() != kBulkTag || packet->GetParam() != echoed ||
                        packet->GetBodyLength() != size ||
                        (size > 0 && std::memcmp(packet->GetBody(), body.data(), size) != 0))) {
        mismatch = true;
        char index[32];
        std::snprintf(index, sizeof index, "%lu", echoed);
        Fail(kMismatch, "echo %s differs from the frame sent", index);
      }
      ++echoed;
    };
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    while (done < total && !mismatch) {
      for (; sent < total && sent - done < m_options.window; ++sent) {
        IPacket* packet = m_client->CreatePacket();
        packet->Fill(kBulkTag, size, body.data());
        packet->SetParam(static_cast<unsigned int>(sent));
        if (!m_client->Send(packet)) {
          m_client->ReleasePacket(&packet);
          return Fail(kNoConnection, "the client refused to send");
        }
      }
      bool progress;
      if (written) {
        progress = WaitUntil(writtenEvent, [&] { return static_cast<unsigned long>(written->Count()) > done; });
        Drain(check);
        done = static_cast<unsigned long>(written->Count());
      } else {
        progress = AwaitFrame(check);
        done = echoed;
      }
      while (nextQuarter <= 4 && done >= total / 4 * nextQuarter) {
        std::printf("bulk: %lu/%lu frames %s\n", done, total, written ? "written" : "echoed");
        std::fflush(stdout);
        ++nextQuarter;
      }
      if (!progress && !mismatch) {
        char counts[64];
        std::snprintf(counts, sizeof counts, "%lu of %lu", done, total);
        if (m_closed) return Fail(kIncomplete, "the server closed after %s bulk frames", counts);
        return Fail(kIncomplete, "timed out after %s ms with %s bulk frames done", WaitText(), counts);
      }
    }
    if (mismatch) return kMismatch;
    ::QueryPerformanceCounter(&end);
    const double seconds = Seconds(start, end);
    const double rate = seconds > 0 ? total / seconds : 0;
    std::printf("bulk: %lu frames of %u bytes %s in %.3f s: %.0f frames/s, %.2f MB/s of body%s\n", total, size,
                written ? "written" : "echoed", seconds, rate, rate * size / 1e6, written ? "" : " each way");
    std::fflush(stdout);
    return kOk;
  }

  // Stays connected doing nothing for the given time, then prints the CPU
  // time this process used meanwhile. The wait is one wait on the receive
  // event, so that kvclient itself adds no wake-ups to the figure.
  int Idle(unsigned long seconds) {
    std::printf("idle: %lu s connected and idle\n", seconds);
    std::fflush(stdout);
    FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernelBefore, &userBefore);
    const ULONGLONG deadline = ::GetTickCount64() + seconds * 1000ull;
    for (ULONGLONG now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
      ::WaitForSingleObject(m_client->GetRecvEvent(), static_cast<DWORD>(deadline - now));
      Drain([](IPacket* packet) { PrintFrame("<-", packet); });
    }
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernelAfter, &userAfter);
    NoteClosed();
    Drain([](IPacket* packet) { PrintFrame("<-", packet); });  // frames queued before the close
    const double user = Seconds100ns(userAfter) - Seconds100ns(userBefore);
    const double kernel = Seconds100ns(kernelAfter) - Seconds100ns(kernelBefore);
    std::printf("idle: %lu s: process CPU time %.3f s (user %.3f s, kernel %.3f s), %.2f%% of one CPU\n", seconds,
                user + kernel, user, kernel, 100.0 * (user + kernel) / static_cast<double>(seconds));
    std::fflush(stdout);
    return kOk;
  }

  // Reports a close not yet reported.
  void NoteClosed() {
    if (!m_closed && !m_client->IsConnected()) {
      m_closed = true;
      std::printf("server closed the connection\n");
      std::fflush(stdout);
    }
  }

 private:
  static double Seconds100ns(const FILETIME& time) {
    return static_cast<double>(static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 1e7;
  }

  // Builds a packet from `frame`, prints it and sends it; false (the packet
  // given back) when the client refuses it.
  bool SendFrame(const FrameSpec& frame) {
    IPacket* packet = m_client->CreatePacket();
    packet->Fill(frame.tag, static_cast<unsigned int>(frame.body.size()), frame.body.data());
    packet->SetParam(frame.param);
    PrintFrame("->", packet);
    if (m_client->Send(packet)) return true;
    m_client->ReleasePacket(&packet);
    return false;
  }

  const char* WaitText() {
    std::snprintf(m_waitText, sizeof m_waitText, "%lu", static_cast<unsigned long>(m_options.waitMs));
    return m_waitText;
  }

  // Hands every queued packet to `handle`, then gives it back.
  template <class Handle>
  void Drain(Handle handle) {
    while (IPacket* packet = m_client->GetPacket()) {
      handle(packet);
      m_client->ReleasePacket(&packet);
    }
  }

  // Waits until `ready()` holds, at most waitMs, on `event` and on the
  // receive event, which the library also sets once the receive side has
  // ended. `ready()` runs once more after a close is noted: the receive
  // thread queues every frame before it lowers the flag, so none is left
  // behind.
  template <class Ready>
  bool WaitUntil(HANDLE event, Ready ready) {
    const HANDLE events[2] = {m_client->GetRecvEvent(), event};
    const DWORD count = event == events[0] ? 1 : 2;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
      const bool closed = m_closed;
      if (ready()) return true;
      if (closed) return false;
      const ULONGLONG waited = ::GetTickCount64() - start;
      if (waited >= m_options.waitMs) return false;
      ::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(m_options.waitMs - waited));
      NoteClosed();
    }
  }

  // Waits for at least one received frame and hands everything queued to
  // `handle`. False when none came within waitMs or the server has closed
  // and nothing is left.
  template <class Handle>
  bool AwaitFrame(Handle handle) {
    bool any = false;
    auto take = [&] {
      while (IPacket* packet = m_client->GetPacket()) {
        handle(packet);
        m_client->ReleasePacket(&packet);
        any = true;
      }
      return any;
    };
    return WaitUntil(m_client->GetRecvEvent(), take);
  }

  enum class Arrival { kFrame, kClosed, kTimedOut };

  // Waits for the next received frame, which becomes the caller's, or for
  // the server's close, at most waitMs. Frames queued before the close come
  // first: the receive thread queues them before it lowers the flag.
  Arrival NextArrival(IPacket** packet) {
    *packet = nullptr;
    if (WaitUntil(m_client->GetRecvEvent(), [&] { return (*packet = m_client->GetPacket()) != nullptr; }))
      return Arrival::kFrame;
    return m_closed ? Arrival::kClosed : Arrival::kTimedOut;
  }

  IKorvane* const m_client;
  const Options& m_options;
  bool m_closed = false;
  char m_waitText[16];
};

int Run(const Options& options) {
  IKorvane* client = CreateKorvane();
  HANDLE writtenEvent = nullptr;
  CWrittenCounter* written = nullptr;
  if (options.bulk > 0 && options.noEcho) {
    writtenEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!writtenEvent) {
      client->Release();
      return Fail(kNoConnection, "cannot create an event");
    }
    written = new CWrittenCounter(client, writtenEvent);
    client->m_pSendHook = written;  // the client owns it from here
  }
  int status = kOk;
  if (!client->Start(options.address, options.port)) {
    // Start records no error of its own; the system's last error is still
    // the one of the failed connect.
    char error[32];
    std::snprintf(error, sizeof error, "%lu", ::GetLastError());
    char where[64];
    std::snprintf(where, sizeof where, "%s:%u", options.address, options.port);
    status = Fail(kNoConnection, "cannot connect to %s (error %s)", where, error);
  } else {
    std::printf("connected to %s:%u\n", options.address, options.port);
    std::fflush(stdout);
    CSession session(client, options);
    // The single-frame phase runs when there is something to send or await,
    // and also alone: with nothing to send it shows what the server sends
    // until it closes.
    const bool single = !options.frames.empty() || options.readStdin || options.expectGiven ||
                        (options.bulk == 0 && options.idleSeconds == 0);
    if (options.scriptPath)
      status = session.RunScript(options.script, options.scriptPath);
    else if (single)
      status = session.SendAndAwait();
    if (status == kOk && options.bulk > 0) status = session.Bulk(written, writtenEvent);
    if (status == kOk && options.idleSeconds > 0) status = session.Idle(options.idleSeconds);
    session.NoteClosed();
  }
  client->Stop(5000);
  client->Release();  // ends the threads if Stop timed out, then deletes the hook
  if (writtenEvent) ::CloseHandle(writtenEvent);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryOutput();
  Options options;
  bool help = false;
  if (int status = ParseOptions(argc, argv, &options, &help)) return status;
  if (help) {
    std::fputs(kUsage, stdout);
    return kOk;
  }
  if (options.readStdin) {
    if (int status = ReadStdinFrames(&options.frames)) return status;
  }
  if (options.scriptPath) {
    if (int status = ReadScript(options.scriptPath, &options.script)) return status;
  }
  return Run(options);
}
