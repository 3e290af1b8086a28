// korvane_capacity: how many idle clients one process holds.
//
//   korvane_capacity --port N [--clients N] [--hold]
//
// A host of korvane.dll like any other (the public header and the import
// library). It starts clients against an echo server on 127.0.0.1:PORT, one
// after another, until Start fails or --clients of them run; sends one frame
// through each and waits for its echo (with --hold it then prints "HOLDING"
// and waits for a line on standard input, so that a script can look at the
// processes while they hold); then stops every client, one after another, and
// releases every client. It prints what it held and why it stopped adding,
// the committed private memory and the working set before the first client,
// with all of them idle and after the last Release, and the time of the Stop
// of all and of the Release of all. The last line sums it up for scripts
// (bytes, milliseconds):
//   RESULT held=N limit=asked|start-failed error=E echoed=N committed_before=B
//          committed_held=B committed_after=B resident_before=B resident_held=B
//          stop_ms=T release_ms=T
// Exit status 0 when every held client echoed and stopped, 1 when one did
// not, 2 for bad arguments. scripts/capacity.sh runs it; it is not a test.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "common/tool_args.h"
#include "common/tool_options.h"
#include "korvane.h"
#include "measure/process_usage.h"

namespace {

const DWORD kWaitMs = 10000;  // for an echo or a Stop, which come at once on loopback

struct Options {
  unsigned short port = 0;
  unsigned long clients = 1000;
  bool hold = false;
};

// The system's text for `error`, in English whatever the locale (Wine gives
// its messages in the locale's language), without the line end; empty when
// the system has none.
std::string ErrorText(DWORD error) {
  char text[256] = "";
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  return std::string(text, length);
}

double Megabytes(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One frame out through `client` and its echo back, checked by its param.
bool Echo(IKorvane* client, unsigned int param) {
  IPacket* out = client->CreatePacket();
  if (!out->Fill(1, 8, "capacity")) {
    client->ReleasePacket(&out);
    return false;
  }
  out->SetParam(param);
  if (!client->Send(out)) {
    client->ReleasePacket(&out);
    return false;
  }
  const ULONGLONG deadline = ::GetTickCount64() + kWaitMs;
  for (;;) {
    if (IPacket* in = client->GetPacket()) {
      const bool same = in->GetParam() == param && in->GetBodyLength() == 8;
      client->ReleasePacket(&in);
      return same;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline || !client->IsConnected()) return false;
    ::WaitForSingleObject(client->GetRecvEvent(), static_cast<DWORD>(deadline - now));
  }
}

int Run(const Options& options) {
  // The process's first client pays for what stays once it is gone (Winsock,
  // which the library holds from its first Start on, and the heap's first
  // growth): one comes and goes before the baseline, so that none of it is
  // counted against the clients measured.
  IKorvane* first = CreateKorvane();
  const bool warmed = first->Start("127.0.0.1", options.port) && Echo(first, 0);
  first->Stop(kWaitMs);
  first->Release();
  if (!warmed) {
    std::fprintf(stderr, "korvane_capacity: no echo from 127.0.0.1:%u\n", options.port);
    return 1;
  }

  std::vector<IKorvane*> clients;
  clients.reserve(options.clients);
  const SIZE_T before = PrivateBytes();
  const SIZE_T residentBefore = WorkingSetBytes();
  bool startFailed = false;
  DWORD error = 0;
  const double start0 = Now();
  while (clients.size() < options.clients) {
    IKorvane* client = CreateKorvane();
    if (!client->Start("127.0.0.1", options.port)) {
      startFailed = true;
      error = ::GetLastError();  // read before Release, which makes calls of its own
      client->Release();
      break;
    }
    clients.push_back(client);
  }
  const double start1 = Now();
  const size_t held = clients.size();
  if (startFailed)
    std::printf("held %zu clients: Start of client %zu failed with error %lu (%s)\n", held, held + 1, error,
                ErrorText(error).c_str());
  else
    std::printf("held %zu clients: the number asked for\n", held);
  std::printf("started in %.0f ms (%.2f ms a client)\n", (start1 - start0) * 1e3,
              held ? (start1 - start0) * 1e3 / static_cast<double>(held) : 0.0);

  size_t echoed = 0;
  const double echo0 = Now();
  for (size_t i = 0; i < held; ++i)
    if (Echo(clients[i], static_cast<unsigned int>(i + 1))) ++echoed;
  std::printf("echoed once through %zu of %zu in %.0f ms\n", echoed, held, (Now() - echo0) * 1e3);

  // Idle again: every thread waits, every echo has been taken.
  const SIZE_T holding = PrivateBytes();
  const SIZE_T residentHolding = WorkingSetBytes();
  auto perClient = [held](SIZE_T from, SIZE_T to) {
    return held && to > from ? Megabytes(to - from) / static_cast<double>(held) : 0.0;
  };
  std::printf("committed private memory: %.1f MB before, %.1f MB with %zu clients: %.0f KB a client\n",
              Megabytes(before), Megabytes(holding), held, perClient(before, holding) * 1024.0);
  std::printf("working set: %.1f MB before, %.1f MB with %zu clients: %.0f KB a client\n", Megabytes(residentBefore),
              Megabytes(residentHolding), held, perClient(residentBefore, residentHolding) * 1024.0);
  if (options.hold) {
    std::printf("HOLDING\n");
    char reply[16];
    if (!std::fgets(reply, sizeof reply, stdin)) std::fprintf(stderr, "korvane_capacity: no line to go on; going on\n");
  }

  size_t stopped = 0;
  const double stop0 = Now();
  for (IKorvane* client : clients)
    if (client->Stop(kWaitMs) == WAIT_OBJECT_0) ++stopped;
  const double stop1 = Now();
  for (IKorvane* client : clients) client->Release();
  const double release1 = Now();
  clients.clear();
  const SIZE_T after = PrivateBytes();
  const double perStop = held ? (stop1 - stop0) * 1e3 / static_cast<double>(held) : 0.0;
  const double perRelease = held ? (release1 - stop1) * 1e3 / static_cast<double>(held) : 0.0;
  std::printf(
      "Stop of all: %.1f ms (%.3f ms a client, %zu stopped in time); Release of all: %.1f ms (%.3f ms a client)\n",
      (stop1 - stop0) * 1e3, perStop, stopped, (release1 - stop1) * 1e3, perRelease);
  std::printf("committed private memory after the last Release: %.1f MB\n", Megabytes(after));
  std::printf(
      "RESULT held=%zu limit=%s error=%lu echoed=%zu committed_before=%llu committed_held=%llu committed_after=%llu "
      "resident_before=%llu resident_held=%llu stop_ms=%.1f release_ms=%.1f\n",
      held, startFailed ? "start-failed" : "asked", error, echoed, static_cast<unsigned long long>(before),
      static_cast<unsigned long long>(holding), static_cast<unsigned long long>(after),
      static_cast<unsigned long long>(residentBefore), static_cast<unsigned long long>(residentHolding),
      (stop1 - stop0) * 1e3, (release1 - stop1) * 1e3);
  return echoed == held && stopped == held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryOutput();
  // Each line reaches a script on a pipe when it is written (the C runtime
  // would hold a pipe's output until the end; it has no line buffering).
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Options options;
  const tools::CommandLine line = {
      "korvane_capacity",
      nullptr,
      {
          {"--port", "N", "port of the echo server on 127.0.0.1 (kvserver --mode echo)",
           tools::Number(&options.port, 0xFFFF, 1)},
          {"--clients", "N", "clients to hold at most (default 1000)", tools::Number(&options.clients, 1000000, 1)},
          {"--hold", nullptr, "print HOLDING once all are idle and wait for a line\non standard input",
           tools::Flag(&options.hold)},
      },
      "Starts idle clients until Start fails or N run, echoes once through\n"
      "each, stops all, releases all; the last line is \"RESULT ...\".\n",
  };
  int status = 0;
  if (!tools::ParseCommandLine(line, argc, argv, nullptr, &status)) return status == tools::kBadArguments ? 2 : 0;
  if (options.port == 0) {
    tools::PrintError(line.tool, "--port is required");
    return 2;
  }
  return Run(options);
}
