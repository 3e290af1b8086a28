// The Windows side of the client benchmark: one connection per runner, each
// runner driving one implementation (korvane.dll, plain Winsock loops, asio)
// through one figure against the native servers of bench_host.
//
// A run: every runner connects on the main thread; then each gets a thread
// of its own running its loop (idle runners get none) while the main thread
// keeps time. After a warm-up the main thread prints BEGIN, sleeps for the
// measured window, reads every runner's frame counter and prints END and the
// RESULT line; bench_host reads the server's and the wineserver's CPU time at
// BEGIN and END. g_phase tells the loops whether to record and when to end.
//
// FIG_LIFECYCLE has no loop: the main thread starts idle clients, stops and
// releases them, timing each step and reading the private bytes around them
// (RunLifecycle in bench_client.cpp).
#pragma once

#include "util/platform.h"

#include <cstdint>
#include <vector>

#include "bench/bench_clock.h"
#include "korvane.h"

enum Figure {
  FIG_SEND,       // frames written to the sink
  FIG_RECV,       // frames read from the source
  FIG_RTT,        // one frame out, its echo back, one at a time; latencies recorded
  FIG_SCALE,      // like FIG_RTT on many connections at once; frames counted only
  FIG_IDLE,       // connected, nothing sent
  FIG_LIFECYCLE,  // idle clients started, then Stop of all, then Release of all
};

enum Phase : LONG { PHASE_WARM = 0, PHASE_MEASURE = 1, PHASE_STOP = 2 };
extern volatile LONG g_phase;

struct RunConfig {
  Figure figure;
  unsigned body;  // body bytes of every frame
  unsigned short port;
};

class CRunner {
 public:
  virtual ~CRunner() {}
  // Connects on the calling thread; false if the connection failed.
  virtual bool Connect(const RunConfig& config) = 0;
  // The loop, on the runner's own thread, until g_phase is PHASE_STOP or an
  // error. Counts completed frames in m_frames (its one writer) and, for
  // FIG_RTT while measuring, records each round trip in m_rttUs.
  virtual void Run(const RunConfig& config) = 0;
  // Ends the connection after Run has returned (or when it never ran).
  virtual void Finish() = 0;

  volatile LONG m_frames = 0;
  volatile LONG m_errors = 0;
  std::vector<float> m_rttUs;
};

// The frame every implementation sends: an 8-byte header (bodyLength, tag 7,
// param 0) and a body of counting bytes. The source server sends the same.
std::vector<char> MakeFrame(unsigned body);
// Records a round trip if the window is open; the vector is reserved ahead.
void RecordRtt(CRunner& runner, double seconds);
// A blocking TCP socket connected to 127.0.0.1:port, or INVALID_SOCKET.
SOCKET ConnectLoopback(unsigned short port);
// Sends all bytes; false on a failed send.
bool SendAllBytes(SOCKET s, const char* data, int length);
// Blocking recv until `length` bytes came; false on close or failure.
bool RecvExact(SOCKET s, char* data, int length);

CRunner* NewKorvaneRunner(Figure figure);
CRunner* NewPlainRunner(Figure figure);
// The practical limits of one connection: many frames per recv (FIG_RECV) or
// per send (FIG_SEND).
CRunner* NewBulkRunner(Figure figure);
// The echo figures with the receive worker's reads (select, then recv).
CRunner* NewPlainSelectRunner(Figure figure);
// Null when the program was built without asio.
CRunner* NewAsioRunner(Figure figure);
