// korvane_bench.exe FIGURE IMPL BODY PORT CLIENTS MILLIS
//   FIGURE  send | recv | rtt | scale | idle | lifecycle
//   IMPL    korvane (korvane.dll as a host uses it), plain (the Winsock loop
//           doing what the library's workers do), bulk (send and recv only:
//           many frames per call, the connection's limit), asio (when built
//           with it), threads (lifecycle only: two bare threads and
//           no socket, the floor under a Stop that joins two threads)
// Prints "INFO processors=N bits=B" (B: its pointer size in bits), then BEGIN and END around the measured window,
// then one RESULT line: frames in the window, its length, this process's CPU
// seconds in it, errors, and for rtt the median and 99th percentile in
// microseconds. The lifecycle figure (korvane, plain, threads) repeats for at
// least MILLIS: start CLIENTS idle clients, Stop all, Release all. Its RESULT
// gives the medians of those two wall times (stop_us, release_us) and the
// private bytes before the first clients started, while they sat idle and
// after their Release (bytes_before, bytes_idle, bytes_after), and what one
// bare thread adds (bytes_thread). bench_host runs it; it is not a test.
#include "util/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/client/bench_client.h"
#include "measure/process_usage.h"
#include "net/frame_codec.h"

volatile LONG g_phase = PHASE_WARM;

namespace {

const DWORD kWarmUpMs = 300;
// Round trips kept per connection; far more than a window of a few seconds holds.
const size_t kRttCapacity = 1 << 20;
// The bulk loops' reads and writes: many frames per call (the source server
// writes as much per call).
const size_t kBulkBytes = 256 * 1024;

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
  } kFigures[] = {{"send", FIG_SEND},   {"recv", FIG_RECV}, {"rtt", FIG_RTT},
                  {"scale", FIG_SCALE}, {"idle", FIG_IDLE}, {"lifecycle", FIG_LIFECYCLE}};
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
  const size_t index = static_cast<size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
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
      case FIG_SEND: RunSend(config); break;
      case FIG_RECV: RunRecv(config); break;
      case FIG_RTT:
      case FIG_SCALE: RunEcho(config); break;
      case FIG_IDLE: break;       // the library's own threads are all that runs
      case FIG_LIFECYCLE: break;  // no runner: RunLifecycle
    }
  }

  void Finish() override {
    if (!m_client) return;
    m_client->Stop(5000);
    m_client->Release();
    m_client = nullptr;
  }

 private:
  // The host sends as fast as it can; the client's own send-queue bound
  // keeps memory bounded: a full queue (Send false, WSAEWOULDBLOCK) is
  // waited out with a short sleep, as the header tells a host to, while the
  // queue holds milliseconds of the send thread's work, so the sleep never
  // leaves it idle. Any other refusal ends the run as an error.
  void RunSend(const RunConfig& config) {
    IPacket* packet = nullptr;
    while (g_phase != PHASE_STOP) {
      if (!packet) {
        packet = m_client->CreatePacket();
        packet->Fill(7, config.body, m_body.data());
      }
      if (m_client->Send(packet)) {
        packet = nullptr;
      } else if (::GetLastError() == WSAEWOULDBLOCK) {
        ::Sleep(1);
      } else {
        m_errors = m_errors + 1;
        break;
      }
    }
    if (packet) m_client->ReleasePacket(&packet);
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
      const double start = Now();
      IPacket* packet = m_client->CreatePacket();
      packet->Fill(7, config.body, m_body.data());
      if (!m_client->Send(packet)) {  // one frame in flight never fills the queue: the send side ended
        m_client->ReleasePacket(&packet);
        m_errors = m_errors + 1;
        return;
      }
      LONG got = 0;
      while (got == 0) {
        if (::WaitForSingleObject(event, 2000) != WAIT_OBJECT_0 || !Drain(config, &got)) {
          m_errors = m_errors + 1;
          return;
        }
      }
      if (config.figure == FIG_RTT) RecordRtt(*this, Now() - start);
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
      case FIG_RECV: RunWorkerReads(config); break;
      case FIG_RTT:
      case FIG_SCALE:
        while (g_phase != PHASE_STOP) {
          const double start = Now();
          if (!SendAllBytes(m_socket, m_frame.data(), length) || !ReadEcho(config)) break;
          if (config.figure == FIG_RTT) RecordRtt(*this, Now() - start);
          m_frames = m_frames + 1;
        }
        break;
      case FIG_IDLE:
        // An idle reader blocks in recv until the connection ends.
        ::recv(m_socket, m_in.data(), static_cast<int>(m_in.size()), 0);
        break;
      case FIG_LIFECYCLE: break;  // no runner: RunLifecycle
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
    if (m_workerReads ? !Collect(received, PACKET_HEADER_SIZE) : !RecvExact(m_socket, m_in.data(), PACKET_HEADER_SIZE))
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

// The practical limit of receiving on one connection: read as much as the
// socket holds into a large buffer and cut every complete frame out of it.
class CBulkReadRunner : public CSocketRunner {
 public:
  void Run(const RunConfig& config) override {
    m_in.assign(kBulkBytes, 0);
    size_t have = 0;
    while (g_phase != PHASE_STOP) {
      const int got = ::recv(m_socket, m_in.data() + have, static_cast<int>(m_in.size() - have), 0);
      if (got <= 0) return;
      have += static_cast<size_t>(got);
      const FrameRun run = FindWholeFrames(m_in.data(), have);
      // Every frame of the source is of the configured size.
      if (run.broken || run.length != run.count * (PACKET_HEADER_SIZE + config.body)) {
        m_errors = m_errors + 1;
        return;
      }
      std::memmove(m_in.data(), m_in.data() + run.length, have - run.length);
      have -= run.length;
      m_frames = m_frames + static_cast<LONG>(run.count);
    }
  }
};

// The practical limit of sending on one connection: frames laid back to back
// in one block of at least kBulkBytes, the block written with one send-all
// after another. A frame counts once its whole block is written.
class CBulkWriteRunner : public CSocketRunner {
 public:
  void Run(const RunConfig&) override {
    const size_t frame = m_frame.size();
    const size_t count = (kBulkBytes + frame - 1) / frame;
    std::vector<char> block;
    block.reserve(count * frame);
    for (size_t i = 0; i < count; ++i) block.insert(block.end(), m_frame.begin(), m_frame.end());
    while (g_phase != PHASE_STOP && SendAllBytes(m_socket, block.data(), static_cast<int>(block.size())))
      m_frames = m_frames + static_cast<LONG>(count);
  }
};

// ---- lifecycle of idle clients ----------------------------------------------

// Generous: an idle client that has not ended in this time counts as an error.
const DWORD kStopTimeoutMs = 5000;
// Started clients sit at least this long before they count as idle: time for
// their threads to run up to their waits. Each cycle adds a different part
// of kSettleSpreadMs, so that a thread that wakes on a period is stopped at
// every point of it in turn rather than always at the same one.
const DWORD kSettleMs = 100;
const DWORD kSettleSpreadMs = 50;
// Each run has at least this many cycles, however long one takes, and at most
// the larger.
const size_t kMinCycles = 3;
const size_t kMaxCycles = 1000;

// One idle connection as a host holds it, ended in a host's two steps. Each
// kind is final: its destructor's Release is its own, never a subclass's.
class CIdleClient {
 public:
  virtual ~CIdleClient() {}
  // Connected, its threads running, once it returns true.
  virtual bool Start(unsigned short port) = 0;
  // Whatever runs for the connection has ended: false if not within kStopTimeoutMs.
  virtual bool Stop() = 0;
  // Everything the connection held is freed.
  virtual void Release() = 0;
};

class CKorvaneIdleClient final : public CIdleClient {
 public:
  ~CKorvaneIdleClient() override { Release(); }
  bool Start(unsigned short port) override {
    m_client = CreateKorvane();
    return m_client->Start("127.0.0.1", port);
  }
  bool Stop() override { return m_client->Stop(kStopTimeoutMs) == WAIT_OBJECT_0; }
  void Release() override {
    if (m_client) m_client->Release();
    m_client = nullptr;
  }

 private:
  IKorvane* m_client = nullptr;
};

// The plain loop's idle connection: one thread blocked in recv with a frame's
// buffer. Under Wine neither shutdown nor anything short of the socket's end
// wakes a blocked recv while the peer stays (a cancel does too, but that is
// not documented for a synchronous recv on Windows), so its Stop closes the
// socket, which the library's Stop keeps open, and joins the thread; Release
// frees the rest.
class CPlainIdleClient final : public CIdleClient {
 public:
  ~CPlainIdleClient() override {
    CloseSocket();
    Release();
  }
  bool Start(unsigned short port) override {
    m_in.assign(PACKET_MAX_FRAME, 0);
    m_socket = ConnectLoopback(port);
    if (m_socket == INVALID_SOCKET) return false;
    m_thread = ::CreateThread(nullptr, 0, ReadUntilClosed, this, 0, nullptr);
    return m_thread != nullptr;
  }
  bool Stop() override {
    CloseSocket();
    return m_thread && ::WaitForSingleObject(m_thread, kStopTimeoutMs) == WAIT_OBJECT_0;
  }
  // A reader that outlived its Stop is waited for: it still uses the buffer.
  void Release() override {
    if (m_thread) {
      ::WaitForSingleObject(m_thread, INFINITE);
      ::CloseHandle(m_thread);
    }
    m_thread = nullptr;
    std::vector<char>().swap(m_in);
  }

 private:
  static DWORD WINAPI ReadUntilClosed(void* self) {
    auto* client = static_cast<CPlainIdleClient*>(self);
    while (::recv(client->m_socket, client->m_in.data(), static_cast<int>(client->m_in.size()), 0) > 0) {
    }
    return 0;
  }
  void CloseSocket() {
    if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }

  SOCKET m_socket = INVALID_SOCKET;
  HANDLE m_thread = nullptr;
  std::vector<char> m_in;
};

// The floor under any Stop that joins a client's two threads: two bare
// threads, no socket, each blocked on one event until Stop sets it and waits
// for each in turn, as the library's Stop does.
class CBareThreadsIdleClient final : public CIdleClient {
 public:
  ~CBareThreadsIdleClient() override {
    if (m_end) ::SetEvent(m_end);
    Release();
  }
  bool Start(unsigned short) override {
    m_end = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_end) return false;
    for (HANDLE& thread : m_threads) {
      thread = ::CreateThread(nullptr, 0, WaitForEvent, m_end, 0, nullptr);
      if (!thread) return false;
    }
    return true;
  }
  bool Stop() override {
    ::SetEvent(m_end);
    bool ended = true;
    for (HANDLE thread : m_threads) ended &= ::WaitForSingleObject(thread, kStopTimeoutMs) == WAIT_OBJECT_0;
    return ended;
  }
  void Release() override {
    for (HANDLE& thread : m_threads) {
      if (thread) {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
      }
      thread = nullptr;
    }
    if (m_end) ::CloseHandle(m_end);
    m_end = nullptr;
  }

 private:
  static DWORD WINAPI WaitForEvent(void* event) {
    ::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
  }

  HANDLE m_end = nullptr;
  HANDLE m_threads[2] = {};
};

DWORD WINAPI EndAtOnce(void*) { return 0; }

struct ThreadEvents {
  HANDLE started;
  HANDLE end;
};

DWORD WINAPI WaitForEnd(void* context) {
  auto* events = static_cast<ThreadEvents*>(context);
  ::SetEvent(events->started);
  ::WaitForSingleObject(events->end, INFINITE);
  return 0;
}

// What one more thread that waits adds to the private bytes: the scale
// against which a client's own threads read.
SIZE_T BareThreadBytes() {
  ThreadEvents events = {::CreateEventA(nullptr, TRUE, FALSE, nullptr), ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  SIZE_T added = 0;
  if (events.started && events.end) {
    const SIZE_T before = PrivateBytes();
    const HANDLE thread = ::CreateThread(nullptr, 0, WaitForEnd, &events, 0, nullptr);
    if (thread) {
      ::WaitForSingleObject(events.started, INFINITE);
      const SIZE_T running = PrivateBytes();
      added = running > before ? running - before : 0;
      ::SetEvent(events.end);
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
  }
  if (events.started) ::CloseHandle(events.started);
  if (events.end) ::CloseHandle(events.end);
  return added;
}

// Cycles of: CLIENTS idle clients started, Stop of each in turn, then Release
// of each in turn, the two steps timed over all clients (wall time). The
// private bytes are those of the first cycle: what a host that starts its
// first clients pays, and what stays after they are gone.
int RunLifecycle(const char* impl, unsigned short port, int clients, DWORD millis) {
  const bool korvane = std::strcmp(impl, "korvane") == 0;
  const bool threads = std::strcmp(impl, "threads") == 0;
  if (!korvane && !threads && std::strcmp(impl, "plain") != 0) {
    std::fprintf(stderr, "korvane_bench: %s has no lifecycle figure\n", impl);
    return 2;
  }
  // Winsock's and the thread machinery's first-use costs go into the
  // baseline, not into the first client's share.
  const SOCKET warm = ConnectLoopback(port);
  if (warm == INVALID_SOCKET) return 3;
  ::closesocket(warm);
  const HANDLE thread = ::CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
  if (!thread) return 3;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  const SIZE_T threadBytes = BareThreadBytes();

  std::vector<std::unique_ptr<CIdleClient>> idle;
  idle.reserve(static_cast<size_t>(clients));
  std::vector<float> stopUs, releaseUs;
  stopUs.reserve(kMaxCycles);
  releaseUs.reserve(kMaxCycles);
  SIZE_T before = 0, connected = 0, after = 0;
  long errors = 0;
  const double cpu0 = ProcessCpuSeconds();
  Say("BEGIN");
  const double t0 = Now();
  while (stopUs.size() < kMaxCycles && (stopUs.size() < kMinCycles || Now() - t0 < millis / 1000.0)) {
    const bool first = stopUs.empty();
    if (first) before = PrivateBytes();
    for (int i = 0; i < clients; ++i) {
      idle.emplace_back(korvane   ? static_cast<CIdleClient*>(new CKorvaneIdleClient)
                        : threads ? static_cast<CIdleClient*>(new CBareThreadsIdleClient)
                                  : new CPlainIdleClient);
      if (!idle.back()->Start(port)) {
        std::fprintf(stderr, "korvane_bench: client %d to port %u did not start\n", i, port);
        return 3;
      }
    }
    ::Sleep(kSettleMs + static_cast<DWORD>(stopUs.size() * 17 % kSettleSpreadMs));
    if (first) connected = PrivateBytes();
    const double stop0 = Now();
    for (auto& client : idle)
      if (!client->Stop()) ++errors;
    const double stop1 = Now();
    for (auto& client : idle) client->Release();
    const double release1 = Now();
    stopUs.push_back(static_cast<float>((stop1 - stop0) * 1e6));
    releaseUs.push_back(static_cast<float>((release1 - stop1) * 1e6));
    idle.clear();
    if (first) after = PrivateBytes();
  }
  const double t1 = Now();
  const double cpu1 = ProcessCpuSeconds();
  Say("END");
  const size_t cycles = stopUs.size();
  char line[320];
  std::snprintf(line, sizeof line,
                "RESULT frames=0 seconds=%.6f cpu=%.6f errors=%ld samples=%lu stop_us=%.1f release_us=%.1f "
                "bytes_before=%lu bytes_idle=%lu bytes_after=%lu bytes_thread=%lu",
                t1 - t0, cpu1 - cpu0, errors, static_cast<unsigned long>(cycles), Percentile(stopUs, 0.5),
                Percentile(releaseUs, 0.5), static_cast<unsigned long>(before), static_cast<unsigned long>(connected),
                static_cast<unsigned long>(after), static_cast<unsigned long>(threadBytes));
  Say(line);
  return 0;
}

}  // namespace

std::vector<char> MakeFrame(unsigned body) {
  std::vector<char> frame(PACKET_HEADER_SIZE + body, 0);
  EncodeFrameHeader(PacketHeader{static_cast<uint16_t>(body), 7, 0}, frame.data());
  for (unsigned i = 0; i < body; ++i) frame[PACKET_HEADER_SIZE + i] = static_cast<char>(i);
  return frame;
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
CRunner* NewBulkRunner(Figure figure) {
  if (figure == FIG_RECV) return new CBulkReadRunner;
  if (figure == FIG_SEND) return new CBulkWriteRunner;
  return nullptr;
}
#ifndef KORVANE_BENCH_ASIO
CRunner* NewAsioRunner(Figure) { return nullptr; }
#endif

int main(int argc, char** argv) {
  Figure figure;
  if (argc != 7 || !ParseFigure(argv[1], &figure)) {
    std::fprintf(
        stderr,
        "usage: korvane_bench send|recv|rtt|scale|idle|lifecycle korvane|plain|bulk|select|asio|threads BODY PORT "
        "CLIENTS MILLIS\n");
    return 2;
  }
  const RunConfig config = {figure, static_cast<unsigned>(std::atoi(argv[3])),
                            static_cast<unsigned short>(std::atoi(argv[4]))};
  const int clients = std::atoi(argv[5]);
  const DWORD millis = static_cast<DWORD>(std::atoi(argv[6]));
  // One wait covers every runner thread at the end: at most MAXIMUM_WAIT_OBJECTS.
  if (config.body > PACKET_MAX_BODY || clients < 1 || clients > MAXIMUM_WAIT_OBJECTS) return 2;

  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  char line[256];
  std::snprintf(line, sizeof line, "INFO processors=%lu bits=%u",
                static_cast<unsigned long>(system.dwNumberOfProcessors), static_cast<unsigned>(8 * sizeof(void*)));
  Say(line);

  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  if (figure == FIG_LIFECYCLE) return RunLifecycle(argv[2], config.port, clients, millis);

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
  jobs.reserve(runners.size());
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
  const double t0 = Now();
  ::InterlockedExchange(&g_phase, PHASE_MEASURE);
  ::Sleep(millis);
  const double frames1 = framesNow();
  const double t1 = Now();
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
