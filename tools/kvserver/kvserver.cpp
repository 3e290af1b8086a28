// kvserver: a reference server for korvane clients, built on CNetSocket.
//
//   kvserver [--port N] [--bind IP] [--mode echo|sink|source]
//            [--count N] [--size BYTES] [--max-connections N]
//
// It listens on IP:N (port 0 picks a free port) and prints
// "listening on IP:PORT" as its first line, flushed, so that a script can
// read the port. Every connection gets a thread of its own:
//   echo    sends every complete frame back unchanged;
//   sink    reads and counts frames;
//   source  sends --count frames of --size body bytes (tag 1, param = frame
//           index, body byte j of frame i = (i + j) mod 256), then shuts its
//           sending side down and reads and counts until the client closes.
// Frames move in bulk: a read takes whatever the socket holds, echo writes
// back all the whole frames of that read in one call, and source writes as
// many frames per call as its buffer holds. When a connection ends, one line
// gives its end and the frames and bytes seen in each direction (bytes are
// wire bytes, headers included).
//
// A header that announces more than PACKET_MAX_BODY bytes ends that
// connection: the peer has broken the framing and no later byte of the
// stream can be trusted. The whole frames before it are still served (echoed
// or counted); the bytes after it are neither. The server itself goes on
// serving.
#include "util/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/tool_args.h"
#include "common/tool_options.h"
#include "korvane.h"
#include "net/frame_codec.h"
#include "net/net_socket.h"
#include "sync/handles.h"

namespace {

enum class Mode { kEcho, kSink, kSource };

struct Options {
  unsigned short port = 0;
  const char* bind = "127.0.0.1";
  Mode mode = Mode::kEcho;
  unsigned long count = 10;
  unsigned long size = 64;
  unsigned long maxConnections = 0;  // 0: serve without end
};

// One line of output at a time from any thread, flushed at once so that a
// reader on a pipe sees each line when it happens.
CCritSec g_outputLock;

void PrintLine(FILE* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  CCritSecLock lock(g_outputLock);
  std::fprintf(out, "%s\n", line);
  std::fflush(out);
}

int Fail(const char* what) {
  PrintLine(stderr, "kvserver: %s", what);
  return 1;
}

// Reads the command line into `options`. False when the run ends here, with
// *exitStatus (after --help, or after the message on a bad argument).
bool ParseOptions(int argc, char** argv, Options* options, int* exitStatus) {
  bool sourceShapeGiven = false;  // --count or --size
  const tools::CommandLine line = {
      "kvserver",
      nullptr,
      {
          {"--port", "N", "port to listen on; 0 (the default) picks a free one", tools::Number(&options->port, 0xFFFF)},
          {"--bind", "IP", "dotted IPv4 address to listen on (default 127.0.0.1)", tools::Address(&options->bind)},
          {"--mode", "MODE",
           "echo (default): send every frame back; sink: read and\n"
           "count; source: send --count frames of --size bytes",
           tools::Choice(&options->mode, {{"echo", Mode::kEcho}, {"sink", Mode::kSink}, {"source", Mode::kSource}})},
          {"--count", "N", "frames a source connection sends (default 10)",
           tools::Noted(&sourceShapeGiven, tools::Number(&options->count, 0xFFFFFFFFu))},
          {"--size", "BYTES", "body bytes of each source frame, 0 to 4088 (default 64)",
           tools::Noted(&sourceShapeGiven, tools::Number(&options->size, PACKET_MAX_BODY))},
          {"--max-connections", "N", "exit once N connections have been served",
           tools::Number(&options->maxConnections, 0xFFFFFFFFu)},
      },
      "The first line printed is \"listening on IP:PORT\".\n",
  };
  if (!tools::ParseCommandLine(line, argc, argv, nullptr, exitStatus)) return false;
  if (sourceShapeGiven && options->mode != Mode::kSource) {
    *exitStatus = Fail("--count and --size apply to --mode source only");
    return false;
  }
  return true;
}

struct Counters {
  unsigned long long framesIn = 0, bytesIn = 0, framesOut = 0, bytesOut = 0;
};

class CConnection {
 public:
  CConnection(unsigned long id, const Options& options) : m_id(id), m_options(options) {}

  CNetSocket m_socket;  // the accepted connection; closed when the object goes

  static DWORD WINAPI ThreadProc(void* self) {
    CConnection* connection = static_cast<CConnection*>(self);
    connection->Serve();
    delete connection;
    return 0;
  }

 private:
  // Under Wine every socket call is a round trip to the Wine server, so the
  // server moves as many frames per call as the stream offers: a read takes
  // whatever the socket holds, up to the free space of this buffer, and a
  // write sends all the whole frames one read brought. A partial frame left
  // at the front is shorter than PACKET_MAX_FRAME, so every read has room
  // for at least one whole frame besides it. 256 KB rather than 64: a read
  // of 4088-byte frames then carries 64 of them, not 16, which nearly doubles
  // their echo rate; small frames gain nothing more from size.
  static const unsigned int kBufferBytes = 256 * 1024;
  static_assert(kBufferBytes >= 2 * PACKET_MAX_FRAME, "a read always has room beside a partial frame");

  // Reads until the stream ends; every whole frame a read completes is
  // counted and, in echo mode, the read's frames go back in one write.
  // Writes why it ended into `end`.
  void ReadFrames(bool echo, char* end, size_t endSize) {
    unsigned int have = 0;  // bytes at the front of m_buffer: a partial frame
    for (;;) {
      const int got = m_socket.Recv(m_buffer + have, static_cast<int>(kBufferBytes - have), 0);
      if (got == SOCKET_ERROR) {
        std::snprintf(end, endSize, "receive failed (error %d)", LastSocketError());
        return;
      }
      if (got == 0) {
        DescribeClose(have, end, endSize);
        return;
      }
      have += static_cast<unsigned int>(got);
      m_counters.bytesIn += static_cast<unsigned long long>(got);
      const FrameRun run = FindWholeFrames(m_buffer, have);
      const unsigned int length = static_cast<unsigned int>(run.length);
      m_counters.framesIn += run.count;
      if (echo && length > 0 && !SendCounted(length)) {
        std::snprintf(end, endSize, "send failed (error %d)", m_sendError);
        return;
      }
      if (run.broken) {
        // The frames before the header were served; the bytes behind the
        // header, though read with it, belong to no frame and are not counted.
        m_counters.bytesIn -= have - (length + PACKET_HEADER_SIZE);
        std::snprintf(end, endSize, "bad frame: header announces %u body bytes, more than %u; connection closed",
                      static_cast<unsigned int>(DecodeFrameHeader(m_buffer + length).bodyLength), PACKET_MAX_BODY);
        return;
      }
      have -= length;
      std::memmove(m_buffer, m_buffer + length, have);
    }
  }

  // The end of a stream that closed with `have` bytes of a frame unread.
  void DescribeClose(unsigned int have, char* end, size_t endSize) const {
    if (have == 0)
      std::snprintf(end, endSize, "closed by the client");
    else if (have < PACKET_HEADER_SIZE)
      std::snprintf(end, endSize, "closed by the client inside a header (%u of %u bytes)", have, PACKET_HEADER_SIZE);
    else
      std::snprintf(end, endSize, "closed by the client inside a body (%u of %u bytes)", have - PACKET_HEADER_SIZE,
                    static_cast<unsigned int>(DecodeFrameHeader(m_buffer).bodyLength));
  }

  // Writes the whole frames in the first `length` bytes of m_buffer and
  // counts what went out. A failed write counts the frames written whole
  // before it and keeps its error in m_sendError.
  bool SendCounted(unsigned int length) {
    const unsigned int sent = static_cast<unsigned int>(m_socket.SendAll(m_buffer, length, 0));
    if (sent < length) m_sendError = LastSocketError();
    m_counters.framesOut += FindWholeFrames(m_buffer, sent).count;
    m_counters.bytesOut += sent;
    return sent == length;
  }

  // Source mode: the frames, as many per write as the buffer holds, then the
  // end of this side's stream, so the client sees every frame followed by a
  // clean close.
  bool SendSourceFrames() {
    const unsigned int size = static_cast<unsigned int>(m_options.size);
    const unsigned int frameLength = PACKET_HEADER_SIZE + size;
    for (unsigned long i = 0; i < m_options.count;) {
      unsigned int length = 0;
      for (; i < m_options.count && kBufferBytes - length >= frameLength; ++i) {
        char* frame = m_buffer + length;
        EncodeFrameHeader(PacketHeader{static_cast<uint16_t>(size), 1, static_cast<uint32_t>(i)}, frame);
        for (unsigned int j = 0; j < size; ++j) frame[PACKET_HEADER_SIZE + j] = static_cast<char>((i + j) & 0xFF);
        length += frameLength;
      }
      if (!SendCounted(length)) return false;
    }
    m_socket.ShutdownSend();
    return true;
  }

  void Serve() {
    char end[160] = "";
    if (m_options.mode == Mode::kSource && !SendSourceFrames())
      std::snprintf(end, sizeof end, "send failed (error %d)", m_sendError);
    else
      ReadFrames(m_options.mode == Mode::kEcho, end, sizeof end);
    PrintLine(stdout, "connection %lu from %s: %s; in %llu frames %llu bytes, out %llu frames %llu bytes", m_id,
              EndpointText(m_socket.GetAddress()).c_str(), end, m_counters.framesIn, m_counters.bytesIn,
              m_counters.framesOut, m_counters.bytesOut);
  }

  const unsigned long m_id;
  const Options& m_options;
  Counters m_counters;
  int m_sendError = 0;  // LastSocketError of the write that failed
  char m_buffer[kBufferBytes];
};

// A connection thread's stack reservation: the thread runs only this
// program's code, whose deepest use, measured once with the tests' stack
// probe (tests/support/stack_probe.h) built into a trial server, over bulk
// echo of 4088-byte and empty frames, source, a broken header and a reset,
// is 6 KB (the C runtime formatting the connection's line). 64 KB, the least Windows
// reserves, is ten times that. The executable's default, 2 MB a thread,
// would fill a 32-bit server's address space before a thousand connections.
const SIZE_T kConnectionStackReserve = 64 * 1024;

// Forgets (closing their handles) the connection threads that have ended, so
// that a server without a connection limit does not collect them without
// bound.
void ForgetEndedThreads(std::vector<CHandle>* threads) {
  for (size_t i = 0; i < threads->size();) {
    if (WaitOne((*threads)[i].Get(), 0) == WAIT_OBJECT_0) {
      (*threads)[i] = std::move(threads->back());
      threads->pop_back();
    } else {
      ++i;
    }
  }
}

int Serve(const Options& options) {
  char message[256];
  CNetSocket listener;
  if (!listener.Create(NSK_TCP)) {
    std::snprintf(message, sizeof message, "cannot create a socket (error %d)", LastSocketError());
    return Fail(message);
  }
  if (!listener.Bind(options.port, options.bind) || !listener.Listen(SOMAXCONN)) {
    std::snprintf(message, sizeof message, "cannot listen on %s:%u (error %d)", options.bind, options.port,
                  LastSocketError());
    return Fail(message);
  }
  sockaddr_in bound;
  if (!listener.GetLocalAddress(&bound)) {
    std::snprintf(message, sizeof message, "cannot read the listening port (error %d)", LastSocketError());
    return Fail(message);
  }
  PrintLine(stdout, "listening on %s:%u", options.bind, PortOf(bound));

  std::vector<CHandle> threads;
  // Looking at a thread is a wait, a Wine server request under Wine: the
  // ended ones are forgotten once the list has doubled since the last look,
  // not at every accept, which would cost the square of the connections held.
  size_t forgetAt = 64;
  int status = 0;
  for (unsigned long served = 0; options.maxConnections == 0 || served < options.maxConnections;) {
    CConnection* connection = new CConnection(served + 1, options);
    if (!listener.Accept(&connection->m_socket)) {
      const int error = LastSocketError();
      delete connection;
      std::snprintf(message, sizeof message, "accept failed (error %d)", error);
      status = Fail(message);
      break;
    }
    ++served;
    CHandle thread(::CreateThread(nullptr, kConnectionStackReserve, CConnection::ThreadProc, connection,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
      const DWORD error = ::GetLastError();
      delete connection;
      std::snprintf(message, sizeof message, "cannot start a connection thread (error %lu)", error);
      status = Fail(message);
      break;
    }
    if (threads.size() >= forgetAt) {
      ForgetEndedThreads(&threads);
      forgetAt = std::max<size_t>(64, 2 * threads.size());
    }
    threads.push_back(std::move(thread));
  }
  listener.Close();
  for (const CHandle& thread : threads) WaitOne(thread.Get(), INFINITE);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryOutput();
  g_outputLock.Init(kCritSecSpinCount);
  Options options;
  int status = 0;
  if (!ParseOptions(argc, argv, &options, &status)) return status;
  return Serve(options);
}
