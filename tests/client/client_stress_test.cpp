// The client over many rounds and under load: lifecycle churn against a
// server that echoes, closes or resets at random; 64 clients in one process
// echoing at once; one client echoing a long run of frames while memory is
// sampled. Every echoed frame is checked byte for byte.
//
// The test command runs short forms; scripts/stress.sh runs the long ones
// through the child routines at the end of this file (churn, soak, load,
// flood, stall), which print their figures.
#include "client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/client_test_access.h"
#include "measure/process_usage.h"
#include "support/alloc_count.h"
#include "support/child_process.h"
#include "support/client_run.h"
#include "support/echo_server.h"
#include "support/loopback.h"
#include "support/seed_random.h"
#include "support/watchdog.h"

namespace {

const DWORD kWait = 10000;  // anything that should happen at once

const uint32_t kChurnRounds = 200;  // scripts/stress.sh churn runs 1000
const uint32_t kLoadClients = 64;
const uint32_t kLoadFrames = 100;        // per client
const uint32_t kSoakFrames = 10000;      // scripts/stress.sh soak runs 1,000,000
const uint32_t kSoakSampleEvery = 2500;  // the script samples every 100,000
const uint32_t kSoakWindow = 32;         // frames in flight

// ---- frames a receiver can rebuild ------------------------------------------

struct TestFrame {
  unsigned short tag;
  unsigned int param;
  std::string body;
  std::string Bytes() const { return Frame(tag, param, body); }
};

// Frame `index` of stream `stream`: its size and bytes follow from the two
// numbers, so whoever gets it back can rebuild it and compare. Sizes lean to
// the small ones, with empty and 4088-byte bodies among them.
TestFrame StreamFrame(uint32_t stream, uint32_t index) {
  uint32_t x = (stream + 1) * 0x9E3779B1u ^ (index + 1) * 0x85EBCA77u;
  if (x == 0) x = 0x6B43A9B5u;
  auto next = [&x] {  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  next();
  const uint32_t pick = next() % 100;
  const unsigned int length = pick < 5    ? 0
                              : pick < 10 ? PACKET_MAX_BODY
                              : pick < 55 ? next() % 65
                              : pick < 80 ? next() % 1024
                                          : next() % (PACKET_MAX_BODY + 1);
  TestFrame f{static_cast<unsigned short>(index), index ^ stream, std::string(length, '\0')};
  for (char& c : f.body) c = static_cast<char>(next());
  return f;
}

IPacket* PacketOf(IKorvane* client, const TestFrame& f) { return FilledPacket(client, f.tag, f.param, f.body); }

struct EchoTally {
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t wrong = 0;      // frames that came back different from the one sent in their place
  std::string firstWrong;  // which, for the failure message
  uint32_t Lost() const { return sent > received ? sent - received : 0; }
};

// Sends `frames` frames of stream `stream` through `client` to an echoing
// server, at most `window` unanswered at a time, and checks every frame that
// comes back against the one sent in its place. Gives up when nothing comes
// back within kWait (the rest counts as lost). `sample`, if given, is called
// after every `sampleEvery` frames received.
EchoTally EchoFrames(IKorvane* client, uint32_t stream, uint32_t frames, uint32_t window, uint32_t sampleEvery = 0,
                     const std::function<void(uint32_t)>& sample = {}) {
  EchoTally t;
  while (t.received < frames) {
    while (t.sent < frames && t.sent - t.received < window) {
      if (!client->Send(PacketOf(client, StreamFrame(stream, t.sent)))) return t;
      ++t.sent;
    }
    bool came = false;
    while (IPacket* p = client->GetPacket()) {
      came = true;
      const std::string expected = StreamFrame(stream, t.received).Bytes();
      if (FrameOf(p) != expected && t.wrong++ == 0)
        t.firstWrong = "frame " + std::to_string(t.received) + " of stream " + std::to_string(stream) + " (" +
                       std::to_string(expected.size()) + " bytes) came back as " + std::to_string(FrameOf(p).size()) +
                       " bytes that differ";
      client->ReleasePacket(&p);
      ++t.received;
      if (sampleEvery && t.received % sampleEvery == 0 && sample) sample(t.received);
    }
    if (!came && ::WaitForSingleObject(client->GetRecvEvent(), kWait) == WAIT_TIMEOUT) return t;
  }
  return t;
}

// ---- lifecycle churn --------------------------------------------------------

struct Usage {
  DWORD handles;
  SIZE_T privateBytes;
  long allocations;
};

Usage Now() { return {ProcessHandleCount(), PrivateBytes(), LiveAllocations()}; }

struct ChurnTally {
  uint32_t rounds = 0;
  uint32_t echoed = 0, closed = 0, reset = 0;
  uint32_t framesChecked = 0;
  std::vector<std::string> problems;
  Usage before{}, after{};
};

// One round: create, start, send a few frames, a random short Stop time-out
// (or none), release; the server echoes what it got, closes, or resets, at
// random.
void ChurnRound(LoopbackListener& listener, SeedRandom& random, uint32_t round, ChurnTally* tally) {
  auto problem = [&](const std::string& what) {
    if (tally->problems.size() < 10) tally->problems.push_back("round " + std::to_string(round) + ": " + what);
  };
  CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
  CNetSocket server;
  if (!client->Start("127.0.0.1", listener.port()) || !listener.Accept(&server)) {
    problem("could not connect");
    client->Release();
    return;
  }
  const uint32_t mode = random.Between(0, 2);
  const uint32_t count = random.Between(0, 4);
  std::string sent;
  for (uint32_t i = 0; i < count; ++i) {
    const TestFrame f = StreamFrame(round, i);
    client->Send(PacketOf(client, f));
    sent += f.Bytes();
  }
  if (mode == 0) {
    ++tally->echoed;
    const std::string got = ReadBytes(server, sent.size(), kWait);
    if (got != sent) problem("the server got " + std::to_string(got.size()) + " bytes, not the frames sent");
    SendBytes(server, got);
    // The host takes the echoed frames, or leaves them for Release.
    if (random.Percent(50)) {
      uint32_t taken = 0;
      const ULONGLONG deadline = ::GetTickCount64() + kWait;
      while (taken < count && ::GetTickCount64() < deadline) {
        while (IPacket* p = client->GetPacket()) {
          if (FrameOf(p) != StreamFrame(round, taken).Bytes())
            problem("echoed frame " + std::to_string(taken) + " differs");
          client->ReleasePacket(&p);
          ++taken;
          ++tally->framesChecked;
        }
        if (taken < count) ::WaitForSingleObject(client->GetRecvEvent(), 100);
      }
      if (taken != count) problem("got " + std::to_string(taken) + " of " + std::to_string(count) + " echoed frames");
    }
  } else {
    if (random.Percent(50)) ReadBytes(server, random.Between(0, static_cast<uint32_t>(sent.size())), kWait);
    if (mode == 1) {
      ++tally->closed;
      server.Close();
    } else {
      ++tally->reset;
      ResetConnection(server);
    }
  }
  if (random.Percent(75)) client->Stop(random.Between(0, 20));  // else Release ends the threads itself
  client->Release();
}

// Runs `rounds` rounds after a few to warm up (Winsock's start and the like
// happen once), reading the process's usage before and after them.
ChurnTally RunChurn(uint32_t rounds, uint32_t seed) {
  ChurnTally tally;
  LoopbackListener listener;
  if (!listener.ok()) {
    tally.problems.push_back("no loopback listener");
    return tally;
  }
  SeedRandom random(seed);
  for (uint32_t i = 0; i < 10; ++i) ChurnRound(listener, random, rounds + i, &tally);
  tally.echoed = tally.closed = tally.reset = tally.framesChecked = 0;
  tally.before = Now();
  for (uint32_t i = 0; i < rounds; ++i) {
    ChurnRound(listener, random, i, &tally);
    ++tally.rounds;
  }
  tally.after = Now();
  return tally;
}

std::string DescribeUsage(const ChurnTally& t) {
  char text[256];
  snprintf(text, sizeof text,
           "%u rounds (%u echoed, %u closed, %u reset, %u echoed frames checked): handles %lu -> %lu, "
           "private bytes %lu -> %lu, live allocations %ld -> %ld",
           t.rounds, t.echoed, t.closed, t.reset, t.framesChecked, t.before.handles, t.after.handles,
           static_cast<unsigned long>(t.before.privateBytes), static_cast<unsigned long>(t.after.privateBytes),
           t.before.allocations, t.after.allocations);
  return text;
}

// Private bytes may move a little as the heap settles; a client or thread
// stack kept per round would add far more than this over the rounds.
const SIZE_T kChurnMemorySlack = 512 * 1024;

TEST(ClientChurn, RoundsOfCreateStartSendStopReleaseGiveBackEveryHandleAndByte) {
  ChurnTally tally;
  ASSERT_TRUE(RunWithin(100000, [&] { tally = RunChurn(kChurnRounds, 1); })) << "a round hung";
  for (const std::string& p : tally.problems) ADD_FAILURE() << p;
  EXPECT_EQ(kChurnRounds, tally.rounds);
  EXPECT_GT(tally.echoed, 0u);
  EXPECT_GT(tally.closed, 0u);
  EXPECT_GT(tally.reset, 0u);
  EXPECT_NE(0u, tally.before.handles);
  EXPECT_EQ(tally.before.handles, tally.after.handles) << DescribeUsage(tally);
  EXPECT_EQ(tally.before.allocations, tally.after.allocations) << DescribeUsage(tally);
  EXPECT_LE(tally.after.privateBytes, tally.before.privateBytes + kChurnMemorySlack) << DescribeUsage(tally);
}

// ---- load -------------------------------------------------------------------

struct LoadClient {
  IKorvane* client;
  uint32_t stream;
  uint32_t frames;
  EchoTally tally;
};

DWORD WINAPI RunLoadClient(void* param) {
  auto* c = static_cast<LoadClient*>(param);
  c->tally = EchoFrames(c->client, c->stream, c->frames, 8);
  return 0;
}

struct LoadTally {
  bool finished = false;
  std::string problem;
  EchoTally total;
  std::vector<std::string> wrong;  // first bad frame per client that had one
};

// `clients` clients in this process echo `frames` frames each through one
// echo server at the same time, each on a host thread of its own.
LoadTally RunLoad(uint32_t clients, uint32_t frames) {
  LoadTally result;
  EchoServer server;
  if (!server.ok()) {
    result.problem = "no echo server";
    return result;
  }
  std::vector<LoadClient> load(clients);
  for (uint32_t i = 0; i < clients; ++i) {
    load[i] = {CreateKorvane(), i, frames, {}};
    if (!load[i].client->Start("127.0.0.1", server.port()) || !server.AcceptOne()) {
      result.problem = "client " + std::to_string(i) + " could not connect";
      for (uint32_t j = 0; j <= i; ++j) load[j].client->Release();
      return result;
    }
  }
  std::vector<HANDLE> threads;
  for (LoadClient& c : load) threads.push_back(::CreateThread(nullptr, 0, RunLoadClient, &c, 0, nullptr));
  result.finished = true;
  for (size_t at = 0; at < threads.size(); at += MAXIMUM_WAIT_OBJECTS) {
    const DWORD n = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - at));
    if (::WaitForMultipleObjects(n, &threads[at], TRUE, 120000) != WAIT_OBJECT_0) result.finished = false;
  }
  if (!result.finished) {
    new std::vector<LoadClient>(std::move(load));  // host threads still use the clients: left to the process's end
    return result;
  }
  for (size_t i = 0; i < load.size(); ++i) {
    ::CloseHandle(threads[i]);
    result.total.sent += load[i].tally.sent;
    result.total.received += load[i].tally.received;
    result.total.wrong += load[i].tally.wrong;
    if (load[i].tally.wrong) result.wrong.push_back(load[i].tally.firstWrong);
    load[i].client->Stop(kWait);
    load[i].client->Release();
  }
  if (!server.WaitAllEnded(kWait)) result.problem = "the echo server still serves a released client";
  return result;
}

TEST(ClientLoad, SixtyFourClientsEchoingAtOnceGetEveryFrameBackIntact) {
  const LoadTally load = RunLoad(kLoadClients, kLoadFrames);
  ASSERT_TRUE(load.finished) << "the host threads did not finish";
  EXPECT_EQ("", load.problem);
  EXPECT_EQ(kLoadClients * kLoadFrames, load.total.sent);
  EXPECT_EQ(load.total.sent, load.total.received);
  EXPECT_EQ(0u, load.total.Lost());
  EXPECT_EQ(0u, load.total.wrong);
  for (const std::string& w : load.wrong) ADD_FAILURE() << w;
}

// ---- soak -------------------------------------------------------------------

struct SoakSample {
  uint32_t frames;
  Usage usage;
};

struct SoakTally {
  EchoTally echo;
  std::vector<SoakSample> samples;  // the first at 0 frames
  Usage released{};                 // after Stop and Release
  std::string problem;
};

SoakTally RunSoak(uint32_t frames, uint32_t sampleEvery, const std::function<void(const SoakSample&)>& report = {}) {
  SoakTally soak;
  EchoServer server;
  IKorvane* client = CreateKorvane();
  if (!server.ok() || !client->Start("127.0.0.1", server.port()) || !server.AcceptOne()) {
    soak.problem = "could not connect";
    client->Release();
    return soak;
  }
  auto sample = [&](uint32_t done) {
    soak.samples.push_back({done, Now()});
    if (report) report(soak.samples.back());
  };
  soak.samples.reserve(frames / sampleEvery + 2);
  sample(0);
  soak.echo = EchoFrames(client, 7, frames, kSoakWindow, sampleEvery, sample);
  client->Stop(kWait);
  client->Release();
  if (!server.WaitAllEnded(kWait)) soak.problem = "the echo server still serves the released client";
  soak.released = Now();
  return soak;
}

TEST(ClientSoak, LongEchoRunChecksEveryFrameAndHoldsMemorySteady) {
  const long before = LiveAllocations();
  SoakTally soak;
  ASSERT_TRUE(RunWithin(120000, [&] { soak = RunSoak(kSoakFrames, kSoakSampleEvery); })) << "the soak hung";
  EXPECT_EQ("", soak.problem);
  EXPECT_EQ(kSoakFrames, soak.echo.sent);
  EXPECT_EQ(kSoakFrames, soak.echo.received);
  EXPECT_EQ(0u, soak.echo.Lost());
  EXPECT_EQ(0u, soak.echo.wrong) << soak.echo.firstWrong;
  ASSERT_EQ(kSoakFrames / kSoakSampleEvery + 1, soak.samples.size());
  // From the first sample taken while frames flow to the last, nothing grows
  // beyond what the frames in flight hold. Under Wine a thread blocked in a
  // socket call holds a handle for its pending wait, so the count moves by
  // up to one per such thread (send, receive, echo).
  const Usage& first = soak.samples[1].usage;
  const Usage& last = soak.samples.back().usage;
  EXPECT_LE(last.handles, first.handles + 3);
  EXPECT_LE(last.privateBytes, first.privateBytes + 512 * 1024);
  EXPECT_LE(last.allocations, first.allocations + 2 * 2 * kSoakWindow);  // each in both queues at worst
  soak = SoakTally();
  EXPECT_EQ(before, LiveAllocations());
}

}  // namespace

// ---- long forms, for scripts/stress.sh --------------------------------------

namespace {
uint32_t Arg(int argc, char** argv, int i, uint32_t otherwise) {
  return argc > i ? static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)) : otherwise;
}
}  // namespace

// churn [ROUNDS [SEED]]
KORVANE_CHILD(churn) {
  const ChurnTally t = RunChurn(Arg(argc, argv, 0, 1000), Arg(argc, argv, 1, 1));
  for (const std::string& p : t.problems) std::printf("PROBLEM %s\n", p.c_str());
  std::printf("churn: %s\n", DescribeUsage(t).c_str());
  const bool back = t.before.handles == t.after.handles && t.before.allocations == t.after.allocations &&
                    t.after.privateBytes <= t.before.privateBytes + kChurnMemorySlack;
  return t.problems.empty() && back ? 0 : 1;
}

// soak [FRAMES [SAMPLE_EVERY]]
KORVANE_CHILD(soak) {
  const uint32_t frames = Arg(argc, argv, 0, 1000000);
  const uint32_t every = Arg(argc, argv, 1, 100000);
  const ULONGLONG started = ::GetTickCount64();
  const SoakTally s = RunSoak(frames, every ? every : frames, [started](const SoakSample& x) {
    std::printf("soak: %9u frames  %6.1f s  private bytes %10lu  live allocations %6ld  handles %4lu\n", x.frames,
                (::GetTickCount64() - started) / 1000.0, static_cast<unsigned long>(x.usage.privateBytes),
                x.usage.allocations, x.usage.handles);
    std::fflush(stdout);
  });
  std::printf("soak: sent %u, received %u, lost %u, wrong %u%s%s\n", s.echo.sent, s.echo.received, s.echo.Lost(),
              s.echo.wrong, s.problem.empty() ? "" : "; ", s.problem.c_str());
  std::printf("soak: after Release: private bytes %lu, live allocations %ld, handles %lu\n",
              static_cast<unsigned long>(s.released.privateBytes), s.released.allocations, s.released.handles);
  if (s.echo.wrong) std::printf("soak: first wrong: %s\n", s.echo.firstWrong.c_str());
  return s.problem.empty() && s.echo.sent == frames && s.echo.received == frames && s.echo.wrong == 0 ? 0 : 1;
}

// load [CLIENTS [FRAMES]]
KORVANE_CHILD(load) {
  const uint32_t clients = Arg(argc, argv, 0, 64);
  const uint32_t frames = Arg(argc, argv, 1, 1000);
  const ULONGLONG started = ::GetTickCount64();
  const LoadTally l = RunLoad(clients, frames);
  std::printf("load: %u clients x %u frames in %.1f s: sent %u, received %u, lost %u, wrong %u%s%s\n", clients, frames,
              (::GetTickCount64() - started) / 1000.0, l.total.sent, l.total.received, l.total.Lost(), l.total.wrong,
              l.problem.empty() ? "" : "; ", l.problem.c_str());
  return l.finished && l.problem.empty() && l.total.sent == clients * frames && l.total.received == l.total.sent &&
                 l.total.wrong == 0
             ? 0
             : 1;
}

// A server that writes frames of `body` bytes from a non-blocking socket for
// as long as `running` holds, counting what the socket took, and how often
// a write would have blocked.
struct FloodServer {
  SOCKET socket;
  unsigned int body;
  volatile LONG running;
  volatile LONGLONG sent;
  volatile LONG wouldBlock;
  static DWORD WINAPI Run(void* self) {
    FloodServer& f = *static_cast<FloodServer*>(self);
    u_long nonBlocking = 1;
    if (::ioctlsocket(f.socket, FIONBIO, &nonBlocking) != 0) return 1;
    std::string chunk;
    for (int i = 0; i < 64; ++i) chunk += Frame(static_cast<unsigned short>(i), 0, std::string(f.body, 'f'));
    size_t at = 0;
    while (f.running) {
      const int n = ::send(f.socket, chunk.data() + at, static_cast<int>(chunk.size() - at), 0);
      if (n > 0) {
        at = (at + static_cast<size_t>(n)) % chunk.size();
        ::InterlockedExchangeAdd64(&f.sent, n);
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return 1;
      ::InterlockedIncrement(&f.wouldBlock);
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(f.socket, &writable);
      timeval tenth = {0, 100000};  // to look at `running` again
      if (::select(0, nullptr, &writable, nullptr, &tenth) == SOCKET_ERROR) return 1;
    }
    return 0;
  }
};

double Mebibytes(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Stop(INFINITE), printing its result and how long it took under `what`.
DWORD TimedStop(IKorvane* client, const char* what) {
  LARGE_INTEGER start, end, frequency;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  const DWORD stopped = client->Stop(INFINITE);
  ::QueryPerformanceCounter(&end);
  std::printf("%s: Stop(INFINITE) returned %lu in %.2f ms\n", what, stopped,
              1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
  return stopped;
}

// flood [SECONDS [BODY]]: a server floods a host that takes nothing, for
// SECONDS (10) with frames of BODY bytes (4088); prints what the process's
// private bytes grew by every second (the threads' stacks left out), what the
// server got written, and how long Stop took with the receive thread paused.
KORVANE_CHILD(flood) {
  const uint32_t seconds = Arg(argc, argv, 0, 10);
  const uint32_t body = Arg(argc, argv, 1, PACKET_MAX_BODY);
  LoopbackListener listener;
  IKorvane* client = CreateKorvane();
  CNetSocket server;
  if (!listener.ok() || body > PACKET_MAX_BODY) return 2;
  if (!client->Start("127.0.0.1", listener.port()) || !listener.Accept(&server)) return 2;
  FloodServer flood = {NetTestAccess::Handle(server), body, 1, 0, 0};
  HANDLE thread = ::CreateThread(nullptr, 0, FloodServer::Run, &flood, CREATE_SUSPENDED, nullptr);
  if (!thread) return 2;
  // Every thread made, so that their stacks (which Wine counts as committed
  // whole) are left out of what the flood adds.
  const Usage before = Now();
  ::ResumeThread(thread);
  for (uint32_t s = 1; s <= seconds; ++s) {
    ::Sleep(1000);
    std::printf("flood: %2u s: private bytes %+.1f MiB, server wrote %.1f MiB, its writes blocked %ld times\n", s,
                Mebibytes(Now().privateBytes) - Mebibytes(before.privateBytes), flood.sent / 1048576.0,
                flood.wouldBlock);
    std::fflush(stdout);
  }
  CKorvane* k = static_cast<CKorvane*>(client);
  std::printf("flood: counted waiting for the host %.1f MiB (bound %.1f MiB), reading paused: %s\n",
              Mebibytes(ClientTestAccess::WaitingBytes(*k)), Mebibytes(KORVANE_RECV_QUEUE_LIMIT),
              ClientTestAccess::ReceivePaused(*k) ? "yes" : "no");
  const DWORD stopped = TimedStop(client, "flood");
  ::InterlockedExchange(&flood.running, 0);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  client->Release();
  const Usage released = Now();
  std::printf("flood: after Release: private bytes %+.1f MiB, live allocations %ld -> %ld\n",
              Mebibytes(released.privateBytes) - Mebibytes(before.privateBytes), before.allocations,
              released.allocations);
  return stopped == WAIT_OBJECT_0 ? 0 : 1;
}

// stall [SECONDS [BODY]]: a host sends frames of BODY bytes (4088) as fast as
// Send takes them, for SECONDS (10), to a server that never reads, waiting
// 1 ms whenever the queue is full; prints what the process's private bytes
// grew by every second (the threads' stacks left out) and how long
// Stop(INFINITE) took with the write blocked.
KORVANE_CHILD(stall) {
  const uint32_t seconds = Arg(argc, argv, 0, 10);
  const uint32_t body = Arg(argc, argv, 1, PACKET_MAX_BODY);
  LoopbackListener listener;
  IKorvane* client = CreateKorvane();
  CNetSocket server;
  if (!listener.ok() || body > PACKET_MAX_BODY) return 2;
  if (!client->Start("127.0.0.1", listener.port()) || !listener.Accept(&server)) return 2;
  const Usage before = Now();  // the client's threads made: their stacks are left out
  const std::string bytes(body, 's');
  uint64_t accepted = 0, full = 0;
  const ULONGLONG started = ::GetTickCount64();
  uint32_t reported = 0;
  IPacket* p = nullptr;
  while (reported < seconds) {
    if (!p) p = FilledPacket(client, 1, 1, bytes);
    if (client->Send(p)) {
      p = nullptr;
      ++accepted;
    } else if (::GetLastError() == WSAEWOULDBLOCK) {
      ++full;
      ::Sleep(1);
    } else {
      std::printf("stall: Send refused with %lu\n", ::GetLastError());
      return 1;
    }
    if (::GetTickCount64() - started >= 1000ull * (reported + 1)) {
      ++reported;
      std::printf("stall: %2u s: private bytes %+.1f MiB, frames accepted %llu, refused as full %llu\n", reported,
                  Mebibytes(Now().privateBytes) - Mebibytes(before.privateBytes),
                  static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(full));
      std::fflush(stdout);
    }
  }
  if (p) client->ReleasePacket(&p);
  CKorvane* k = static_cast<CKorvane*>(client);
  std::printf("stall: counted in the send queue %.1f MiB (bound %.1f MiB), on the wire %.1f MiB\n",
              Mebibytes(ClientTestAccess::QueuedBytes(*k)), Mebibytes(KORVANE_SEND_QUEUE_LIMIT),
              Mebibytes(PendingBytes(NetTestAccess::Handle(server))));
  const DWORD stopped = TimedStop(client, "stall");
  client->Release();
  const Usage released = Now();
  std::printf("stall: after Release: private bytes %+.1f MiB, live allocations %ld -> %ld\n",
              Mebibytes(released.privateBytes) - Mebibytes(before.privateBytes), before.allocations,
              released.allocations);
  return stopped == WAIT_OBJECT_0 ? 0 : 1;
}
