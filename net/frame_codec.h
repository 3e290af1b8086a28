// The wire frame's header, its one decoder and encoder, and the search for
// whole frames in a byte stream, shared by the library, the tools and the
// benchmarks.
//
//   offset 0  bodyLength  u16 LE   0..PACKET_MAX_BODY (more breaks the framing)
//   offset 2  tag         u16 LE   opaque
//   offset 4  param       u32 LE   opaque
//   offset 8  body        bodyLength bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"

struct PacketHeader {
  uint16_t bodyLength;
  uint16_t tag;
  uint32_t param;
};
static_assert(sizeof(PacketHeader) == PACKET_HEADER_SIZE, "the wire header is 8 bytes");
static_assert(offsetof(PacketHeader, tag) == 2 && offsetof(PacketHeader, param) == 4, "wire field offsets");

// The header at `bytes` (PACKET_HEADER_SIZE readable bytes, any alignment).
inline PacketHeader DecodeFrameHeader(const void* bytes) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  PacketHeader header;
  header.bodyLength = static_cast<uint16_t>(b[0] | b[1] << 8);
  header.tag = static_cast<uint16_t>(b[2] | b[3] << 8);
  header.param = static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 | static_cast<uint32_t>(b[6]) << 16 |
                 static_cast<uint32_t>(b[7]) << 24;
  return header;
}

// Writes `header` as the 8 wire bytes at `bytes` (any alignment).
inline void EncodeFrameHeader(const PacketHeader& header, void* bytes) {
  unsigned char* b = static_cast<unsigned char*>(bytes);
  b[0] = static_cast<unsigned char>(header.bodyLength);
  b[1] = static_cast<unsigned char>(header.bodyLength >> 8);
  b[2] = static_cast<unsigned char>(header.tag);
  b[3] = static_cast<unsigned char>(header.tag >> 8);
  b[4] = static_cast<unsigned char>(header.param);
  b[5] = static_cast<unsigned char>(header.param >> 8);
  b[6] = static_cast<unsigned char>(header.param >> 16);
  b[7] = static_cast<unsigned char>(header.param >> 24);
}

// The whole frames at the front of a stream's bytes: `length` bytes holding
// `count` frames, then at most a partial frame, unless `broken`: the header
// right after the frames announces more than PACKET_MAX_BODY bytes, and
// nothing from that header on can be framed.
struct FrameRun {
  size_t length;
  size_t count;
  bool broken;
};

inline FrameRun FindWholeFrames(const void* bytes, size_t size) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  FrameRun run = {0, 0, false};
  while (size - run.length >= PACKET_HEADER_SIZE) {
    const size_t bodyLength = DecodeFrameHeader(b + run.length).bodyLength;
    if (bodyLength > PACKET_MAX_BODY) {
      run.broken = true;
      break;
    }
    if (size - run.length < PACKET_HEADER_SIZE + bodyLength) break;
    run.length += PACKET_HEADER_SIZE + bodyLength;
    ++run.count;
  }
  return run;
}
