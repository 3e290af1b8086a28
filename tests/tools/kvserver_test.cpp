// kvserver as a child process, driven over loopback with CNetSocket.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvane.h"
#include "net/frame_codec.h"
#include "net/net_socket.h"
#include "support/net_test_access.h"
#include "support/seed_random.h"
#include "support/tool_process.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Frame(unsigned short tag, unsigned int param, const Bytes& body) {
  Bytes frame(PACKET_HEADER_SIZE + body.size());
  EncodeFrameHeader(PacketHeader{static_cast<uint16_t>(body.size()), tag, param}, frame.data());
  std::copy(body.begin(), body.end(), frame.begin() + PACKET_HEADER_SIZE);
  return frame;
}

Bytes Pattern(size_t length, unsigned seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + seed);
  return bytes;
}

class KvServerTest : public testing::Test {
 protected:
  // Starts kvserver on a free port with `args` and reads the port from its
  // first line.
  void StartServer(const std::string& args) {
    m_server = std::make_unique<CToolProcess>();
    ASSERT_TRUE(StartKvServer(m_server.get(), args, &m_port));
  }

  std::unique_ptr<CNetSocket> Connect() {
    auto socket = std::make_unique<CNetSocket>();
    EXPECT_TRUE(socket->Create(NSK_TCP));
    EXPECT_TRUE(socket->Connect(m_port, "127.0.0.1")) << ::WSAGetLastError();
    const DWORD timeout = kToolWatchdogMs;
    ::setsockopt(NetTestAccess::Handle(*socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    return socket;
  }

  static void Send(CNetSocket& socket, const Bytes& bytes) {
    ASSERT_EQ(static_cast<int>(bytes.size()),
              socket.SendAll(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0));
  }

  // Exactly `length` bytes, or fewer if the stream ended or failed first.
  static Bytes Receive(CNetSocket& socket, size_t length) {
    Bytes bytes(length);
    size_t got = 0;
    while (got < length) {
      int n = socket.Recv(reinterpret_cast<char*>(bytes.data() + got), static_cast<int>(length - got), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  // The server has ended the stream: a clean end, or a reset when it closed
  // with our bytes unread; a time-out is the watchdog, not an end.
  static void ExpectEndOfStream(CNetSocket& socket) {
    char byte;
    const int n = socket.Recv(&byte, 1, 0);
    if (n == SOCKET_ERROR) {
      EXPECT_NE(WSAETIMEDOUT, ::WSAGetLastError()) << "the server kept the connection open";
    } else {
      EXPECT_EQ(0, n) << "unexpected data";
    }
  }

  // Waits for the server to exit with status 0 and returns its output.
  std::string ServerOutputAtExit() {
    DWORD code = 0;
    EXPECT_TRUE(m_server->WaitExit(kToolWatchdogMs, &code)) << "kvserver did not exit";
    EXPECT_EQ(0u, code) << m_server->Stderr();
    return m_server->Stdout();
  }

  std::unique_ptr<CToolProcess> m_server;
  unsigned short m_port = 0;
};

TEST_F(KvServerTest, EchoReturnsEveryFrameUnchangedAcrossSplitWrites) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 1"));
  Bytes stream;
  for (const Bytes& frame : {Frame(7, 1, {}), Frame(0x201, 0x403, {0x41, 0x42, 0x43}),
                             Frame(0xFFFF, 0xFFFFFFFF, Pattern(PACKET_MAX_BODY, 5))})
    stream.insert(stream.end(), frame.begin(), frame.end());
  auto client = Connect();
  // Pieces of 3 bytes cut headers and bodies at many offsets; a round trip
  // after the first piece shows the server waits for the rest of the header.
  Send(*client, Bytes(stream.begin(), stream.begin() + 3));
  for (size_t at = 3; at < stream.size(); at += 3)
    Send(*client, Bytes(stream.begin() + at, stream.begin() + std::min(at + 3, stream.size())));
  EXPECT_EQ(stream, Receive(*client, stream.size()));
  client.reset();

  const std::string output = ServerOutputAtExit();
  const std::string counts = "in 3 frames " + std::to_string(stream.size()) + " bytes, out 3 frames " +
                             std::to_string(stream.size()) + " bytes";
  EXPECT_NE(std::string::npos, output.find("closed by the client; " + counts)) << output;
}

TEST_F(KvServerTest, SinkCountsFramesAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--mode sink --max-connections 1"));
  auto client = Connect();
  Bytes stream;
  for (unsigned i = 0; i < 5; ++i) {
    const Bytes frame = Frame(1, i, Pattern(i * 100, i));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  Send(*client, stream);
  ::shutdown(NetTestAccess::Handle(*client), SD_SEND);
  ExpectEndOfStream(*client);  // nothing came back before the server's close
  client.reset();

  const std::string output = ServerOutputAtExit();
  EXPECT_NE(std::string::npos,
            output.find("in 5 frames " + std::to_string(stream.size()) + " bytes, out 0 frames 0 bytes"))
      << output;
}

TEST_F(KvServerTest, SourceSendsTheFramesAskedForThenEndsItsStream) {
  struct Case {
    unsigned count;
    unsigned size;
  };
  // The last two take several of the server's writes, each cut where its
  // buffer holds no further whole frame.
  for (const Case& c :
       {Case{4, 10}, Case{3, 0}, Case{2, PACKET_MAX_BODY}, Case{5000, 64}, Case{200, PACKET_MAX_BODY}}) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " size " + std::to_string(c.size));
    ASSERT_NO_FATAL_FAILURE(StartServer("--mode source --max-connections 1 --count " + std::to_string(c.count) +
                                        " --size " + std::to_string(c.size)));
    auto client = Connect();
    for (unsigned i = 0; i < c.count; ++i) {
      Bytes body(c.size);
      for (unsigned j = 0; j < c.size; ++j) body[j] = static_cast<unsigned char>((i + j) & 0xFF);
      EXPECT_EQ(Frame(1, i, body), Receive(*client, PACKET_HEADER_SIZE + c.size)) << "frame " << i;
    }
    ExpectEndOfStream(*client);
    client.reset();
    const std::string output = ServerOutputAtExit();
    EXPECT_NE(std::string::npos, output.find("out " + std::to_string(c.count) + " frames " +
                                             std::to_string(c.count * (PACKET_HEADER_SIZE + c.size)) + " bytes"))
        << output;
  }
}

TEST_F(KvServerTest, OversizedHeaderEndsThatConnectionOnly) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 2"));
  auto bad = Connect();
  Bytes header = Frame(1, 2, {});
  header[0] = 0xF9;  // 4089: one byte more than a frame may carry
  header[1] = 0x0F;
  header.resize(header.size() + 64, 0xAA);
  Send(*bad, header);
  ExpectEndOfStream(*bad);
  bad.reset();

  auto good = Connect();
  const Bytes frame = Frame(3, 4, Pattern(20, 1));
  Send(*good, frame);
  EXPECT_EQ(frame, Receive(*good, frame.size()));
  good.reset();

  const std::string output = ServerOutputAtExit();
  EXPECT_NE(std::string::npos, output.find("connection 1 ")) << output;
  EXPECT_NE(std::string::npos, output.find("header announces 4089 body bytes")) << output;
  EXPECT_NE(std::string::npos, output.find("in 1 frames 28 bytes, out 1 frames 28 bytes")) << output;
}

// More bytes than the server reads at once, in frames of random lengths
// written in one go: its reads end inside headers and bodies, each read
// brings many frames, and every frame must come back once, whole and in
// order.
TEST_F(KvServerTest, EchoesAStreamLongerThanItsBufferFrameForFrame) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 1"));
  SeedRandom random(18);
  Bytes stream;
  const unsigned kFrames = 500;
  for (unsigned i = 0; i < kFrames; ++i) {
    const unsigned length = random.Percent(30) ? random.Between(0, 16) : random.Between(0, PACKET_MAX_BODY);
    const Bytes frame = Frame(static_cast<unsigned short>(i), i, Pattern(length, i));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_GT(stream.size(), 2u * 256 * 1024);  // the server reads at most 256 KB at once
  auto client = Connect();
  // The echo is read while the stream is still being written: neither side's
  // socket buffers could hold it all.
  Bytes echoed;
  std::thread reader([&] { echoed = Receive(*client, stream.size()); });
  Send(*client, stream);
  reader.join();
  EXPECT_TRUE(echoed == stream) << "echoed " << echoed.size() << " of " << stream.size() << " bytes, or others";
  client.reset();

  const std::string size = std::to_string(stream.size());
  const std::string output = ServerOutputAtExit();
  EXPECT_NE(std::string::npos,
            output.find("closed by the client; in 500 frames " + size + " bytes, out 500 frames " + size + " bytes"))
      << output;
}

// Whole frames and an oversized header arrive in one write: the frames are
// echoed, then the connection ends. The bytes behind the header are not
// counted.
TEST_F(KvServerTest, FramesBeforeAnOversizedHeaderAreEchoedThenTheConnectionEnds) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 1"));
  Bytes good = Frame(1, 1, Pattern(10, 1));
  const Bytes second = Frame(2, 2, {});
  good.insert(good.end(), second.begin(), second.end());
  Bytes stream = good;
  const Bytes bad = {0xF9, 0x0F, 3, 0, 3, 0, 0, 0};  // announces 4089 body bytes
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), 64, 0xAA);
  auto client = Connect();
  Send(*client, stream);
  EXPECT_EQ(good, Receive(*client, good.size()));
  ExpectEndOfStream(*client);
  client.reset();

  const std::string output = ServerOutputAtExit();
  EXPECT_NE(std::string::npos, output.find("header announces 4089 body bytes, more than 4088; connection closed; in 2 "
                                           "frames " +
                                           std::to_string(good.size() + PACKET_HEADER_SIZE) + " bytes, out 2 frames " +
                                           std::to_string(good.size()) + " bytes"))
      << output;
}

// A client that closes inside a frame: the whole frames before it are echoed,
// and the line says how far the last frame came.
TEST_F(KvServerTest, ACloseInsideAFrameSaysHowFarItCame) {
  struct Case {
    size_t tail;  // bytes of the last frame (a 100-byte body) sent before the close
    const char* end;
  };
  const Case cases[] = {
      {3, "closed by the client inside a header (3 of 8 bytes)"},
      {PACKET_HEADER_SIZE, "closed by the client inside a body (0 of 100 bytes)"},
      {PACKET_HEADER_SIZE + 40, "closed by the client inside a body (40 of 100 bytes)"},
  };
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections " + std::to_string(std::size(cases))));
  const Bytes whole = Frame(4, 4, Pattern(20, 4));
  const Bytes last = Frame(5, 5, Pattern(100, 5));
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Bytes stream = whole;
    stream.insert(stream.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(c.tail));
    auto client = Connect();
    Send(*client, stream);
    ::shutdown(NetTestAccess::Handle(*client), SD_SEND);
    EXPECT_EQ(whole, Receive(*client, whole.size()));
    ExpectEndOfStream(*client);
    lines.push_back(std::string(c.end) + "; in 1 frames " + std::to_string(stream.size()) + " bytes, out 1 frames " +
                    std::to_string(whole.size()) + " bytes");
  }
  const std::string output = ServerOutputAtExit();
  for (const std::string& line : lines) EXPECT_NE(std::string::npos, output.find(line)) << line << "\n" << output;
}

// A server that served one connection at a time would never answer the
// second client while the first stays connected and silent.
TEST_F(KvServerTest, ServesConnectionsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartServer("--max-connections 2"));
  auto first = Connect();
  auto second = Connect();
  const Bytes a = Frame(1, 1, Pattern(10, 1));
  const Bytes b = Frame(2, 2, Pattern(30, 2));
  Send(*second, b);
  EXPECT_EQ(b, Receive(*second, b.size()));
  Send(*first, a);
  EXPECT_EQ(a, Receive(*first, a.size()));
  first.reset();
  second.reset();
  const std::string output = ServerOutputAtExit();
  EXPECT_NE(std::string::npos, output.find("connection 1 ")) << output;
  EXPECT_NE(std::string::npos, output.find("connection 2 ")) << output;
}

}  // namespace
