// korvane_bench.exe FIGURE IMPL BODY PORT CLIENTS MILLIS
//   FIGURE  send | recv | rtt | scale | idle
//   IMPL    korvane (korvane.dll as a host uses it), plain (the Winsock loop
//           doing what the library's workers do), bulk (receive only: large
//           reads cut into frames), asio (when built with it)
// Prints "INFO processors=N", then BEGIN and END around the measured window,
// then one RESULT line: frames in the window, its length, this process's CPU
// seconds in it, errors, and for rtt the median and 99th percentile in
// microseconds. bench_host runs it; it is not a test.
#include "util/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/client/bench_client.h"
#include "client/frame_header.h"

volatile LONG g_phase = PHASE_WARM;

namespace {

const DWORD kWarmUpMs = 300;
// Round trips kept per connection; far more than a window of a few seconds holds.
const size_t kRttCapacity = 1 << 20;

double g_ticksPerSecond = 0;

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

bool ParseFigure(const char* text, Figure* figure) {
  static const struct {
    const char* name;
    Figure figure;
  } kFigures[] = {{"send", FIG_SEND}, {"recv", FIG_RECV}, {"rtt", FIG_RTT}, {"scale", FIG_SCALE}, {"idle", FIG_IDLE}};
  for (const auto& f : kFigures) {
    if (std::strcmp(text, f.name) == 0) {
      *figure = f.figure;
      return true;
    }
  }
  return false;
}

CRunner* NewRunner(const char* impl, Figure figure) {
  if (std::strcmp(impl, "korvane") == 0) return NewKorvaneRunner(figure);
  if (std::strcmp(impl, "plain") == 0) return NewPlainRunner(figure);
  if (std::strcmp(impl, "bulk") == 0) return NewBulkRunner(figure);
  if (std::strcmp(impl, "select") == 0) return NewPlainSelectRunner(figure);
  if (std::strcmp(impl, "asio") == 0) return NewAsioRunner(figure);
  return nullptr;
}

DWORD WINAPI RunnerThread(void* context) {
  auto* job = static_cast<std::pair<CRunner*, const RunConfig*>*>(context);
  job->first->Run(*job->second);
  return 0;
}

double Percentile(std::vector<float>& values, double fraction) {
  if (values.empty()) return 0;
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- korvane.dll ---------------------------------------------------------

// Counts every written frame and gives the packet back at once.
class CCountingHook : public ISendHook {
 public:
  CCountingHook(IKorvane* client, volatile LONG* written) : m_client(client), m_written(written) {}
  bool OnPacketSent(IPacket* packet) override {
    ::InterlockedIncrement(m_written);
    m_client->ReleasePacket(&packet);
    return true;
  }

 private:
  IKorvane* m_client;
  volatile LONG* m_written;
};

class CKorvaneRunner : public CRunner {
 public:
  bool Connect(const RunConfig& config) override {
    m_body.assign(config.body, 0);
    for (unsigned i = 0; i < config.body; ++i) m_body[i] = static_cast<char>(i);
    m_client = CreateKorvane();
    // The send figure counts what the send thread has written, through the hook.
    if (config.figure == FIG_SEND) m_client->m_pSendHook = new CCountingHook(m_client, &m_frames);
    return m_client->Start("127.0.0.1", config.port);
  }

  void Run(const RunConfig& config) override {
    switch (config.figure) {
      case FIG_SEND:
        RunSend(config);
        break;
      case FIG_RECV:
        RunRecv(config);
        break;
      case FIG_RTT:
      case FIG_SCALE:
        RunEcho(config);
        break;
      case FIG_IDLE:
        break;  // the library's own threads are all that runs
    }
  }

  void Finish() override {
    if (!m_client) return;
    m_client->Stop(5000);
    m_client->Release();
    m_client = nullptr;
  }

 private:
  // The host sends as fast as it can, keeping at most kWindow frames queued
  // so that memory stays bounded; the send thread is the bottleneck.
  void RunSend(const RunConfig& config) {
    const LONG kWindow = 4096;
    LONG queued = 0;
    while (g_phase != PHASE_STOP) {
      if (queued - m_frames >= kWindow) {
        ::Sleep(1);
        continue;
      }
      IPacket* packet = m_client->CreatePacket();
      packet->Fill(7, config.body, m_body.data());
      m_client->Send(packet);
      ++queued;
    }
  }

  // Takes every packet the event announces, as the header's use describes.
  bool Drain(const RunConfig& config, LONG* got) {
    while (IPacket* packet = m_client->GetPacket()) {
      if (packet->GetBodyLength() != config.body) m_errors = m_errors + 1;
      m_client->ReleasePacket(&packet);
      ++*got;
    }
    return m_errors == 0;
  }

  void RunRecv(const RunConfig& config) {
    const HANDLE event = m_client->GetRecvEvent();
    while (g_phase != PHASE_STOP) {
      if (::WaitForSingleObject(event, 100) == WAIT_OBJECT_0) {
        LONG got = 0;
        const bool ok = Drain(config, &got);
        m_frames = m_frames + got;
        if (!ok) return;
      } else if (!m_client->IsConnected()) {
        m_errors = m_errors + 1;
        return;
      }
    }
  }

  void RunEcho(const RunConfig& config) {
    const HANDLE event = m_client->GetRecvEvent();
    while (g_phase != PHASE_STOP) {
      const double start = NowSeconds();
      IPacket* packet = m_client->CreatePacket();
      packet->Fill(7, config.body, m_body.data());
      m_client->Send(packet);
      LONG got = 0;
      while (got == 0) {
        if (::WaitForSingleObject(event, 2000) != WAIT_OBJECT_0 || !Drain(config, &got)) {
          m_errors = m_errors + 1;
          return;
        }
      }
      if (config.figure == FIG_RTT) RecordRtt(*this, NowSeconds() - start);
      m_frames = m_frames + 1;
    }
  }

  IKorvane* m_client = nullptr;
  std::vector<char> m_body;
};

// ---- plain Winsock -------------------------------------------------------

class CSocketRunner : public CRunner {
 public:
  bool Connect(const RunConfig& config) override {
    m_frame = MakeFrame(config.body);
    m_in.assign(PACKET_MAX_FRAME, 0);
    m_socket = ConnectLoopback(config.port);
    return m_socket != INVALID_SOCKET;
  }
  void Finish() override {
    if (m_socket == INVALID_SOCKET) return;
    ::shutdown(m_socket, SD_BOTH);
    ::closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }

 protected:
  SOCKET m_socket = INVALID_SOCKET;
  std::vector<char> m_frame;
  std::vector<char> m_in;
};

// What the library's workers do, without the library around them: the send
// loop writes each frame with one send-all; the receive loop makes exactly
// the receive worker's calls (select with a 50-microsecond wait, recv of the
// bytes still lacking, header then body, SetEvent per frame); the echo loop
// is a blocking ping-pong reading header then body, or (workerReads) the same
// ping-pong reading the echo as the receive worker does.
class CPlainRunner : public CSocketRunner {
 public:
  explicit CPlainRunner(bool workerReads) : m_workerReads(workerReads) {}
  ~CPlainRunner() override {
    if (m_event) ::CloseHandle(m_event);
  }
  bool Connect(const RunConfig& config) override {
    m_event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return m_event && CSocketRunner::Connect(config);
  }

  void Run(const RunConfig& config) override {
    const int length = static_cast<int>(m_frame.size());
    switch (config.figure) {
      case FIG_SEND:
        while (g_phase != PHASE_STOP && SendAllBytes(m_socket, m_frame.data(), length)) m_frames = m_frames + 1;
        break;
      case FIG_RECV:
        RunWorkerReads(config);
        break;
      case FIG_RTT:
      case FIG_SCALE:
        while (g_phase != PHASE_STOP) {
          const double start = NowSeconds();
          if (!SendAllBytes(m_socket, m_frame.data(), length) || !ReadEcho(config)) break;
          if (config.figure == FIG_RTT) RecordRtt(*this, NowSeconds() - start);
          m_frames = m_frames + 1;
        }
        break;
      case FIG_IDLE:
        // An idle reader blocks in recv until the connection ends.
        ::recv(m_socket, m_in.data(), static_cast<int>(m_in.size()), 0);
        break;
    }
  }

 private:
  bool Collect(unsigned& received, unsigned wanted) {
    while (received < wanted) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(m_socket, &readable);
      timeval wait = {0, 50};
      const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
      if (ready == SOCKET_ERROR) return false;
      if (ready == 0) {
        if (g_phase == PHASE_STOP) return false;
        continue;
      }
      const int got = ::recv(m_socket, m_in.data() + received, static_cast<int>(wanted - received), 0);
      if (got <= 0) return false;
      received += static_cast<unsigned>(got);
    }
    return true;
  }

  // The header, then the body it announces: blocking reads, or the receive
  // worker's select-then-recv.
  bool ReadEcho(const RunConfig& config) {
    unsigned received = 0;
    if (m_workerReads ? !Collect(received, PACKET_HEADER_SIZE)
                      : !RecvExact(m_socket, m_in.data(), PACKET_HEADER_SIZE))
      return false;
    if (std::memcmp(m_in.data(), m_frame.data(), PACKET_HEADER_SIZE) != 0) {
      m_errors = m_errors + 1;
      return false;
    }
    if (config.body == 0) return true;
    return m_workerReads ? Collect(received, PACKET_HEADER_SIZE + config.body)
                         : RecvExact(m_socket, m_in.data() + PACKET_HEADER_SIZE, static_cast<int>(config.body));
  }

  void RunWorkerReads(const RunConfig& config) {
    while (g_phase != PHASE_STOP) {
      unsigned received = 0;
      if (!Collect(received, PACKET_HEADER_SIZE)) return;
      const unsigned length = DecodeFrameHeader(m_in.data()).bodyLength;
      if (length != config.body) {
        m_errors = m_errors + 1;
        return;
      }
      if (!Collect(received, PACKET_HEADER_SIZE + length)) return;
      ::SetEvent(m_event);
      m_frames = m_frames + 1;
    }
  }

  HANDLE m_event = nullptr;
  // Echo figures: read the echo as the receive worker does (select, then recv).
  const bool m_workerReads;
};

// The practical limit of one connection: read as much as the socket holds
// into a large buffer and cut every complete frame out of it.
class CBulkRunner : public CSocketRunner {
 public:
  void Run(const RunConfig& config) override {
    m_in.assign(256 * 1024, 0);
    size_t have = 0;
    while (g_phase != PHASE_STOP) {
      const int got = ::recv(m_socket, m_in.data() + have, static_cast<int>(m_in.size() - have), 0);
      if (got <= 0) return;
      have += static_cast<size_t>(got);
      size_t at = 0;
      LONG frames = 0;
      while (have - at >= PACKET_HEADER_SIZE) {
        const unsigned length = DecodeFrameHeader(m_in.data() + at).bodyLength;
        if (length != config.body) {
          m_errors = m_errors + 1;
          return;
        }
        if (have - at < PACKET_HEADER_SIZE + length) break;
        at += PACKET_HEADER_SIZE + length;
        ++frames;
      }
      std::memmove(m_in.data(), m_in.data() + at, have - at);
      have -= at;
      m_frames = m_frames + frames;
    }
  }
};

}  // namespace

std::vector<char> MakeFrame(unsigned body) {
  std::vector<char> frame(PACKET_HEADER_SIZE + body, 0);
  frame[0] = static_cast<char>(body & 0xFF);
  frame[1] = static_cast<char>(body >> 8);
  frame[2] = 7;
  for (unsigned i = 0; i < body; ++i) frame[PACKET_HEADER_SIZE + i] = static_cast<char>(i);
  return frame;
}

double NowSeconds() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / g_ticksPerSecond;
}

void RecordRtt(CRunner& runner, double seconds) {
  if (g_phase == PHASE_MEASURE && runner.m_rttUs.size() < runner.m_rttUs.capacity())
    runner.m_rttUs.push_back(static_cast<float>(seconds * 1e6));
}

SOCKET ConnectLoopback(unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendAllBytes(SOCKET s, const char* data, int length) {
  int written = 0;
  while (written < length) {
    const int sent = ::send(s, data + written, length - written, 0);
    if (sent <= 0) return false;
    written += sent;
  }
  return true;
}

bool RecvExact(SOCKET s, char* data, int length) {
  int received = 0;
  while (received < length) {
    const int got = ::recv(s, data + received, length - received, 0);
    if (got <= 0) return false;
    received += got;
  }
  return true;
}

CRunner* NewKorvaneRunner(Figure) { return new CKorvaneRunner; }
CRunner* NewPlainRunner(Figure) { return new CPlainRunner(false); }
CRunner* NewPlainSelectRunner(Figure figure) {
  return figure == FIG_RTT || figure == FIG_SCALE ? new CPlainRunner(true) : nullptr;
}
CRunner* NewBulkRunner(Figure figure) { return figure == FIG_RECV ? new CBulkRunner : nullptr; }
#ifndef KORVANE_BENCH_ASIO
CRunner* NewAsioRunner(Figure) { return nullptr; }
#endif

int main(int argc, char** argv) {
  Figure figure;
  if (argc != 7 || !ParseFigure(argv[1], &figure)) {
    std::fprintf(stderr, "usage: korvane_bench send|recv|rtt|scale|idle korvane|plain|bulk|asio BODY PORT CLIENTS MILLIS\n");
    return 2;
  }
  const RunConfig config = {figure, static_cast<unsigned>(std::atoi(argv[3])),
                            static_cast<unsigned short>(std::atoi(argv[4]))};
  const int clients = std::atoi(argv[5]);
  const DWORD millis = static_cast<DWORD>(std::atoi(argv[6]));
  // One wait covers every runner thread at the end: at most MAXIMUM_WAIT_OBJECTS.
  if (config.body > PACKET_MAX_BODY || clients < 1 || clients > MAXIMUM_WAIT_OBJECTS) return 2;

  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  g_ticksPerSecond = static_cast<double>(frequency.QuadPart);
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  char line[256];
  std::snprintf(line, sizeof line, "INFO processors=%lu", static_cast<unsigned long>(system.dwNumberOfProcessors));
  Say(line);

  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;

  std::vector<std::unique_ptr<CRunner>> runners;
  for (int i = 0; i < clients; ++i) {
    CRunner* runner = NewRunner(argv[2], figure);
    if (!runner) {
      std::fprintf(stderr, "korvane_bench: %s has no %s figure\n", argv[2], argv[1]);
      return 2;
    }
    runners.emplace_back(runner);
    if (figure == FIG_RTT) runner->m_rttUs.reserve(kRttCapacity);
    if (!runner->Connect(config)) {
      std::fprintf(stderr, "korvane_bench: connection %d to port %u failed\n", i, config.port);
      return 3;
    }
  }
  std::vector<std::pair<CRunner*, const RunConfig*>> jobs;
  for (auto& runner : runners) jobs.emplace_back(runner.get(), &config);
  std::vector<HANDLE> threads;
  for (auto& job : jobs) {
    HANDLE thread = ::CreateThread(nullptr, 0, RunnerThread, &job, 0, nullptr);
    if (!thread) return 3;
    threads.push_back(thread);
  }

  auto framesNow = [&runners] {
    double total = 0;
    for (auto& runner : runners) total += runner->m_frames;
    return total;
  };
  ::Sleep(kWarmUpMs);
  const double frames0 = framesNow();
  const double cpu0 = ProcessCpuSeconds();
  Say("BEGIN");
  const double t0 = NowSeconds();
  ::InterlockedExchange(&g_phase, PHASE_MEASURE);
  ::Sleep(millis);
  const double frames1 = framesNow();
  const double t1 = NowSeconds();
  const double cpu1 = ProcessCpuSeconds();
  ::InterlockedExchange(&g_phase, PHASE_STOP);
  Say("END");

  long errors = 0;
  std::vector<float> rtts;
  for (auto& runner : runners) {
    errors += runner->m_errors;
    rtts.insert(rtts.end(), runner->m_rttUs.begin(), runner->m_rttUs.end());
  }
  const size_t samples = rtts.size();
  const double p50 = Percentile(rtts, 0.50);
  const double p99 = Percentile(rtts, 0.99);
  std::snprintf(line, sizeof line, "RESULT frames=%.0f seconds=%.6f cpu=%.6f errors=%ld samples=%lu p50=%.3f p99=%.3f",
                frames1 - frames0, t1 - t0, cpu1 - cpu0, errors, static_cast<unsigned long>(samples), p50, p99);
  Say(line);

  // Teardown is outside the window. A plain idle reader is still blocked in
  // recv: closing its socket (Finish) lets it go, and whatever does not end
  // in time ends with the process.
  DWORD ended = ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 3000);
  for (auto& runner : runners) runner->Finish();
  if (ended == WAIT_TIMEOUT)
    ended = ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 3000);
  if (ended == WAIT_TIMEOUT) ::ExitProcess(0);
  for (HANDLE thread : threads) ::CloseHandle(thread);
  return 0;
}
