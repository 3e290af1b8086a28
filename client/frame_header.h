// The wire frame's header and its one decoder, shared by the library, the
// tools and the benchmarks.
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
  header.param = static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 |
                 static_cast<uint32_t>(b[6]) << 16 | static_cast<uint32_t>(b[7]) << 24;
  return header;
}
