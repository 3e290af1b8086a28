/*
 * Checks the byte layout of a frame header and the scan that finds whole frames at the front of a
 * stream. The first test encodes a header at an odd offset, compares its eight bytes and decodes
 * them again. The second builds streams from lists of body lengths, cuts bytes off the end, and
 * compares the bytes and frames FindWholeFrames reports, and its broken flag, with each row.
 */
#include "net/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(FrameCodec, EncodeWritesLittleEndianFieldsThatDecodeReadsBack) {
  const PacketHeader header = {0x0FF8, 0xA1B2, 0xC3D4E5F6};
  unsigned char bytes[PACKET_HEADER_SIZE + 1] = {};
  EncodeFrameHeader(header, bytes + 1);  // any alignment
  const Bytes expected = {0xF8, 0x0F, 0xB2, 0xA1, 0xF6, 0xE5, 0xD4, 0xC3};
  EXPECT_EQ(expected, Bytes(bytes + 1, bytes + 1 + PACKET_HEADER_SIZE));
  const PacketHeader back = DecodeFrameHeader(bytes + 1);
  EXPECT_EQ(header.bodyLength, back.bodyLength);
  EXPECT_EQ(header.tag, back.tag);
  EXPECT_EQ(header.param, back.param);
}

// A stream of frames with these body lengths; a length above PACKET_MAX_BODY
// is a header alone that announces it.
Bytes Stream(const std::vector<unsigned>& bodyLengths) {
  Bytes stream;
  for (unsigned length : bodyLengths) {
    unsigned char header[PACKET_HEADER_SIZE];
    EncodeFrameHeader(PacketHeader{static_cast<uint16_t>(length), 7, length}, header);
    stream.insert(stream.end(), header, header + PACKET_HEADER_SIZE);
    if (length <= PACKET_MAX_BODY) stream.insert(stream.end(), length, static_cast<unsigned char>(length));
  }
  return stream;
}

TEST(FrameCodec, FindWholeFramesStopsBeforeAPartialFrameOrABrokenHeader) {
  struct Case {
    const char* name;
    std::vector<unsigned> bodies;
    size_t cut;  // bytes dropped from the stream's end
    size_t length, count;
    bool broken;
  };
  // A cut frame is not broken: {3, 4} makes 11 + 12 = 23 bytes, and dropping 9 leaves 14, so the
  // run is 11 bytes and one frame, with 3 header bytes left over. An oversized header sets broken,
  // yet the frames before it still count: bodies 2 and 0 give 10 + 8 bytes and two frames.
  const Case cases[] = {
      {"empty", {}, 0, 0, 0, false},
      {"part of a header", {5}, 13 - 7, 0, 0, false},
      {"a header without its body", {5}, 5, 0, 0, false},
      {"a body one byte short", {5}, 1, 0, 0, false},
      {"one empty frame", {0}, 0, 8, 1, false},
      {"frames back to back", {0, 3, PACKET_MAX_BODY, 1}, 0, 8 + 11 + PACKET_MAX_FRAME + 9, 4, false},
      {"frames, then part of the next", {3, 4}, 2, 11, 1, false},
      {"frames, then part of a header", {3, 4}, 12 - 3, 11, 1, false},
      {"an oversized header first", {PACKET_MAX_BODY + 1, 3}, 0, 0, 0, true},
      {"frames, then an oversized header", {2, 0, 0xFFFF, 5}, 0, 10 + 8, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = Stream(c.bodies);
    stream.resize(stream.size() - c.cut);
    const FrameRun run = FindWholeFrames(stream.data(), stream.size());
    EXPECT_EQ(c.length, run.length);
    EXPECT_EQ(c.count, run.count);
    EXPECT_EQ(c.broken, run.broken);
  }
}

}  // namespace
