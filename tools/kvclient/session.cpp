#include "session.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/tool_args.h"
#include "status.h"
#include "util/unique_handle.h"

namespace kvclient {
namespace {

// Bulk frames carry this tag and their index as param.
const unsigned short kBulkTag = 0xB0;

void PrintFrame(const char* direction, IPacket* packet) {
  std::printf("%s tag %u param %u length %u\n", direction, packet->GetTag(), packet->GetParam(),
              packet->GetBodyLength());
  if (packet->GetBodyLength() > 0)
    tools::HexDump(stdout, reinterpret_cast<const unsigned char*>(packet->GetBody()), packet->GetBodyLength());
  std::fflush(stdout);
}

// Send, waiting while the client's send queue is full (WSAEWOULDBLOCK, a
// short wait and again); false once the send side has ended or the client
// refuses the packet for another reason, the packet then still the caller's.
bool SendWhenRoom(IKorvane* client, IPacket* packet) {
  while (!client->Send(packet)) {
    if (::GetLastError() != WSAEWOULDBLOCK) return false;
    ::Sleep(1);
  }
  return true;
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
    m_count.fetch_add(1, std::memory_order_relaxed);
    ::SetEvent(m_written);  // orders the count before the waiter's wake-up
    return true;
  }
  LONG Count() const { return m_count.load(std::memory_order_relaxed); }

 private:
  IKorvane* const m_client;
  const HANDLE m_written;  // owned by the caller, which outlives the client
  std::atomic<LONG> m_count{0};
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
    int status = kOk;
    for (const ScriptStep& step : steps) {
      if (step.kind == ScriptStep::kSend) {
        if (SendFrame(step.frame)) continue;
        status = Fail(kNoConnection, "the client refused to send");
        break;
      }
      const int answer = CheckAnswer(step, path);
      if (answer == kOk) {
        ++matched;
      } else if (answer == kMismatch) {
        status = kMismatch;
      } else {
        status = answer;  // no answer came: the script ends here
        break;
      }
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
    BulkRun run(m_options, written);
    std::printf("bulk: %lu frames of %u bytes, up to %lu in flight, %s\n", run.total, run.size, m_options.window,
                written ? "counting frames written" : "counting echoes");
    std::fflush(stdout);
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    while (run.done < run.total && !run.mismatch) {
      if (!FillWindow(&run)) return Fail(kNoConnection, "the client refused to send");
      const bool progress = AwaitBulkProgress(&run, writtenEvent);
      ReportQuarters(&run);
      if (!progress && !run.mismatch) return BulkStalled(run);
    }
    if (run.mismatch) return kMismatch;
    ::QueryPerformanceCounter(&end);
    const double seconds = Seconds(start, end);
    const double rate = seconds > 0 ? run.total / seconds : 0;
    std::printf("bulk: %lu frames of %u bytes %s in %.3f s: %.0f frames/s, %.2f MB/s of body%s\n", run.total, run.size,
                written ? "written" : "echoed", seconds, rate, rate * run.size / 1e6, written ? "" : " each way");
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
    if (SendWhenRoom(m_client, packet)) return true;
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
  // ended. The flag is read before `ready()` takes what is queued: the
  // receive thread queues every frame before it lowers the flag, so a close
  // seen there comes after every frame `ready()` then takes, none is left
  // behind, and the close is told after those frames.
  template <class Ready>
  bool WaitUntil(HANDLE event, Ready ready) {
    const HANDLE events[2] = {m_client->GetRecvEvent(), event};
    const DWORD count = event == events[0] ? 1 : 2;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
      const bool closed = m_closed || !m_client->IsConnected();
      if (ready()) return true;
      if (closed) {
        NoteClosed();
        return false;
      }
      const ULONGLONG waited = ::GetTickCount64() - start;
      if (waited >= m_options.waitMs) return false;
      ::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(m_options.waitMs - waited));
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

  // "tag T param P length L", as every report of a script names a frame.
  static std::string FrameText(unsigned tag, unsigned param, unsigned length) {
    char text[64];
    std::snprintf(text, sizeof text, "tag %u param %u length %u", tag, param, length);
    return text;
  }

  // Takes the next arrival for an expect or expect-close step and compares
  // it with the step. kOk when it matches; kMismatch after the report of
  // what differed; kIncomplete after the report when no answer came within
  // waitMs, or the server closed where a frame was expected: the script
  // ends there.
  int CheckAnswer(const ScriptStep& step, const char* path) {
    IPacket* packet = nullptr;
    const Arrival arrival = NextArrival(&packet);
    std::string got;
    if (arrival == Arrival::kFrame) {
      PrintFrame("<-", packet);
      got = FrameText(packet->GetTag(), packet->GetParam(), packet->GetBodyLength());
    }
    const std::string where = std::string(path) + " line " + std::to_string(step.line);
    const int status = step.kind == ScriptStep::kExpect ? CheckFrame(step.frame, where, arrival, packet, got)
                                                        : CheckClose(where, arrival, got);
    if (packet) m_client->ReleasePacket(&packet);
    return status;
  }

  // An expect: the frame must have come, with the tag, param and body wanted.
  int CheckFrame(const FrameSpec& want, const std::string& where, Arrival arrival, IPacket* packet,
                 const std::string& got) {
    const std::string wanted = FrameText(want.tag, want.param, static_cast<unsigned>(want.body.size()));
    if (arrival == Arrival::kTimedOut)
      return Fail(kIncomplete, "%s: no answer within %lu ms (expected %s)", where.c_str(), WaitMs(), wanted.c_str());
    if (arrival == Arrival::kClosed)
      return Fail(kIncomplete, "%s: expected %s, but the server closed the connection", where.c_str(), wanted.c_str());
    if (packet->GetTag() != want.tag || packet->GetParam() != want.param || packet->GetBodyLength() != want.body.size())
      return Fail(kMismatch, "%s: expected %s, got %s", where.c_str(), wanted.c_str(), got.c_str());
    const unsigned char* body = reinterpret_cast<const unsigned char*>(packet->GetBody());
    size_t at = 0;
    while (at < want.body.size() && body[at] == want.body[at]) ++at;
    if (at == want.body.size()) return kOk;
    return Fail(kMismatch, "%s: body byte %u is 0x%02x, expected 0x%02x (%s)", where.c_str(), static_cast<unsigned>(at),
                body[at], want.body[at], got.c_str());
  }

  // An expect-close: the server must close before it sends anything more.
  int CheckClose(const std::string& where, Arrival arrival, const std::string& got) {
    if (arrival == Arrival::kTimedOut)
      return Fail(kIncomplete, "%s: the server did not close within %lu ms", where.c_str(), WaitMs());
    if (arrival == Arrival::kClosed) return kOk;
    return Fail(kMismatch, "%s: expected the server to close, got %s", where.c_str(), got.c_str());
  }

  // A bulk transfer's frames and how far it has come.
  struct BulkRun {
    BulkRun(const Options& options, CWrittenCounter* counter)
        : total(options.bulk), size(static_cast<unsigned int>(options.size)), body(size), written(counter) {
      for (unsigned int j = 0; j < size; ++j) body[j] = static_cast<unsigned char>(j * 31 + 7);
    }

    const unsigned long total;
    const unsigned int size;
    std::vector<unsigned char> body;  // every frame's
    CWrittenCounter* const written;   // null: echoes are counted, and checked
    unsigned long sent = 0, done = 0, echoed = 0;
    unsigned long nextQuarter = 1;  // the next quarter of the total to report
    bool mismatch = false;          // an echo differed (reported once)
  };

  // Sends frames until the window is full or all are sent; false (the
  // packet given back) when the client refuses one.
  bool FillWindow(BulkRun* run) {
    for (; run->sent < run->total && run->sent - run->done < m_options.window; ++run->sent) {
      IPacket* packet = m_client->CreatePacket();
      packet->Fill(kBulkTag, run->size, run->body.data());
      packet->SetParam(static_cast<unsigned int>(run->sent));
      if (!SendWhenRoom(m_client, packet)) {
        m_client->ReleasePacket(&packet);
        return false;
      }
    }
    return true;
  }

  // Counts an echo, checking it against the frame of its index; a received
  // frame in a run without echoes is not one of ours: counted, not checked.
  void CheckEcho(BulkRun* run, IPacket* packet) {
    if (run->written) return;
    if (!run->mismatch &&
        (packet->GetTag() != kBulkTag || packet->GetParam() != run->echoed || packet->GetBodyLength() != run->size ||
         (run->size > 0 && std::memcmp(packet->GetBody(), run->body.data(), run->size) != 0))) {
      run->mismatch = true;
      char index[32];
      std::snprintf(index, sizeof index, "%lu", run->echoed);
      Fail(kMismatch, "echo %s differs from the frame sent", index);
    }
    ++run->echoed;
  }

  // Waits, at most waitMs, until more frames are done (written, or echoed)
  // and takes what was received meanwhile. False when none were.
  bool AwaitBulkProgress(BulkRun* run, HANDLE writtenEvent) {
    auto check = [this, run](IPacket* packet) { CheckEcho(run, packet); };
    bool progress;
    if (run->written) {
      progress =
          WaitUntil(writtenEvent, [run] { return static_cast<unsigned long>(run->written->Count()) > run->done; });
      Drain(check);
      run->done = static_cast<unsigned long>(run->written->Count());
    } else {
      progress = AwaitFrame(check);
      run->done = run->echoed;
    }
    return progress;
  }

  // "bulk: N/TOTAL frames ..." once for each quarter of the total reached.
  static void ReportQuarters(BulkRun* run) {
    while (run->nextQuarter <= 4 && run->done >= run->total / 4 * run->nextQuarter) {
      std::printf("bulk: %lu/%lu frames %s\n", run->done, run->total, run->written ? "written" : "echoed");
      std::fflush(stdout);
      ++run->nextQuarter;
    }
  }

  // The report of a transfer that stopped short: the server closed, or
  // nothing more was done within waitMs.
  int BulkStalled(const BulkRun& run) {
    char counts[64];
    std::snprintf(counts, sizeof counts, "%lu of %lu", run.done, run.total);
    if (m_closed) return Fail(kIncomplete, "the server closed after %s bulk frames", counts);
    return Fail(kIncomplete, "timed out after %s ms with %s bulk frames done", WaitText(), counts);
  }

  unsigned long WaitMs() const { return m_options.waitMs; }

  IKorvane* const m_client;
  const Options& m_options;
  bool m_closed = false;
  char m_waitText[16];
};

}  // namespace

int Run(const Options& options) {
  IKorvane* client = CreateKorvane();
  CHandle writtenEvent;  // outlives the client, whose hook sets it
  CWrittenCounter* written = nullptr;
  if (options.bulk > 0 && options.noEcho) {
    writtenEvent.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!writtenEvent) {
      client->Release();
      return Fail(kNoConnection, "cannot create an event");
    }
    written = new CWrittenCounter(client, writtenEvent.Get());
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
    if (status == kOk && options.bulk > 0) status = session.Bulk(written, writtenEvent.Get());
    if (status == kOk && options.idleSeconds > 0) status = session.Idle(options.idleSeconds);
    session.NoteClosed();
  }
  client->Stop(5000);
  client->Release();  // ends the threads if Stop timed out, then deletes the hook
  return status;
}

}  // namespace kvclient
