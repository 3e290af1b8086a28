// Body sizes that cross every size class of the packet block cache: each
// cached class's edge (a body that fills the class, then the first of the
// next), growing and then shrinking, with the largest body and the empty one
// between; and the bytes of a numbered body. For the tests of packet memory
// reused across sizes.
#pragma once

#include <string>
#include <vector>

#include "client/packet_blocks.h"
#include "korvane.h"

inline std::vector<unsigned int> BodiesAcrossEverySizeClass() {
  std::vector<unsigned int> up;
  const unsigned int last = (packet_blocks::kCachedClasses + 1) * packet_blocks::kGranule;
  for (unsigned int frame = packet_blocks::kGranule; frame <= last; frame += packet_blocks::kGranule) {
    up.push_back(frame - PACKET_HEADER_SIZE);      // fills its class
    up.push_back(frame - PACKET_HEADER_SIZE + 1);  // the first of the next
  }
  up.push_back(1000);
  up.push_back(PACKET_MAX_BODY);
  std::vector<unsigned int> all = {0};
  all.insert(all.end(), up.begin(), up.end());
  all.insert(all.end(), up.rbegin(), up.rend());
  all.push_back(0);
  all.push_back(PACKET_MAX_BODY);
  all.push_back(3);
  return all;
}

// `length` bytes that differ from round to round and from byte to byte.
inline std::string BodyNumber(unsigned int length, int round) {
  std::string body(length, '\0');
  for (unsigned int i = 0; i < length; ++i) body[i] = static_cast<char>((i * 7 + round * 13) & 0xFF);
  return body;
}
