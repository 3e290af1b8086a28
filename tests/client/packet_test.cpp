#include "client/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct PacketDeleter {
  void operator()(CPacket* p) const { CPacket::Destroy(p); }
};
using PacketPtr = std::unique_ptr<CPacket, PacketDeleter>;
PacketPtr NewPacket() { return PacketPtr(CPacket::New()); }

std::vector<unsigned char> FrameBytes(IPacket& p) {
  const unsigned char* f = reinterpret_cast<const unsigned char*>(p.GetFrame());
  return std::vector<unsigned char>(f, f + p.GetFrameLength());
}

TEST(Packet, NewPacketIsEmpty) {
  PacketPtr p = NewPacket();
  EXPECT_EQ(nullptr, p->GetFrame());
  EXPECT_EQ(nullptr, p->GetBody());
  EXPECT_EQ(0, p->GetBodyLength());
  EXPECT_EQ(8, p->GetFrameLength());
  EXPECT_EQ(0, p->GetTag());
  EXPECT_EQ(0u, p->GetParam());
}

TEST(Packet, FrameBytesMatchTheWireExample) {
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->Fill(0x201, 3, "ABC"));
  p->SetParam(0x403);
  const std::vector<unsigned char> expected = {0x03, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x41, 0x42, 0x43};
  EXPECT_EQ(expected, FrameBytes(*p));
  EXPECT_EQ(p->GetFrame() + 8, p->GetBody());
}

}  // namespace
