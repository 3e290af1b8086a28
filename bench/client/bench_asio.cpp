// asio's synchronous socket calls, one connection per thread as the plain
// loops have: write each frame whole; read the header, then the body.
#include "util/platform.h"

#include <asio.hpp>

#include "bench/client/bench_client.h"
#include "net/frame_codec.h"

namespace {

class CAsioRunner : public CRunner {
 public:
  CAsioRunner() : m_socket(m_context) {}

  bool Connect(const RunConfig& config) override {
    m_frame = MakeFrame(config.body);
    // Room for exactly one frame of the configured size; ReadFrame refuses any other length before
    // it reads a body.
    m_in.resize(m_frame.size());
    asio::error_code error;
    m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), config.port), error);
    return !error;
  }

  // The recv figure skips the write and the send figure skips the read; the others do both as a
  // ping-pong. The phase is looked at only between frames.
  void Run(const RunConfig& config) override {
    while (g_phase != PHASE_STOP) {
      const double start = Now();
      if (config.figure != FIG_RECV && !Write()) break;
      if (config.figure != FIG_SEND && !ReadFrame(config.body)) break;
      if (config.figure == FIG_RTT) RecordRtt(*this, Now() - start);
      m_frames = m_frames + 1;
    }
  }

  // The error_code overloads keep a connection the peer has already ended from throwing here.
  void Finish() override {
    asio::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.close(ignored);
  }

 private:
  bool Write() {
    asio::error_code error;
    asio::write(m_socket, asio::buffer(m_frame), error);
    return !error;
  }

  bool ReadFrame(unsigned expectedBody) {
    asio::error_code error;
    asio::read(m_socket, asio::buffer(m_in.data(), PACKET_HEADER_SIZE), error);
    if (error) return false;
    const unsigned length = DecodeFrameHeader(m_in.data()).bodyLength;
    if (length != expectedBody) {
      m_errors = m_errors + 1;
      return false;
    }
    // With an empty body `error` is still clear from the header read, so the frame counts as read.
    if (length) asio::read(m_socket, asio::buffer(m_in.data() + PACKET_HEADER_SIZE, length), error);
    return !error;
  }

  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context m_context;
  asio::ip::tcp::socket m_socket;
  std::vector<char> m_frame;
  std::vector<char> m_in;
};

}  // namespace

// Null makes main report that the figure is missing and exit with 2; otherwise main's unique_ptr
// owns the runner.
CRunner* NewAsioRunner(Figure figure) {
  if (figure == FIG_IDLE) return nullptr;
  return new CAsioRunner;
}
