#include "client/packet.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/packet_blocks.h"
#include "client/packet_sizes.h"
#include "support/alloc_count.h"
#include "support/scoped_override.h"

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

TEST(Packet, FillAcceptsUpToTheLargestBody) {
  PacketPtr p = NewPacket();
  const std::vector<char> body(4089, 'b');
  ASSERT_TRUE(p->Fill(1, 4088, body.data()));
  EXPECT_EQ(4096, p->GetFrameLength());
  EXPECT_EQ(4088, p->GetBodyLength());
  p->SetParam(77);
  char* oldFrame = p->GetFrame();
  EXPECT_FALSE(p->Fill(2, 4089, body.data()));
  EXPECT_EQ(2, p->GetTag());  // the tag is stored before the length is checked
  EXPECT_EQ(4088, p->GetBodyLength());
  EXPECT_EQ(77u, p->GetParam());
  EXPECT_EQ(oldFrame, p->GetFrame());
  EXPECT_EQ(1, p->GetFrame()[2]);  // the frame keeps its old header
}

TEST(Packet, EmptyFillGivesAHeaderOnlyFrame) {
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->Fill(5, 0, nullptr));
  EXPECT_EQ(8, p->GetFrameLength());
  ASSERT_NE(nullptr, p->GetFrame());
  EXPECT_EQ(p->GetFrame() + 8, p->GetBody());
}

TEST(Packet, RefillReplacesTheFrame) {
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->Fill(1, 2, "ab"));
  ASSERT_TRUE(p->Fill(3, 5, "vwxyz"));
  EXPECT_EQ(13, p->GetFrameLength());
  EXPECT_EQ(std::string("vwxyz"), std::string(p->GetBody(), 5));
  EXPECT_EQ(3, p->GetFrame()[2]);
}

TEST(Packet, ParamBeforeFillGoesIntoTheFrameAndAfterFillRewritesIt) {
  PacketPtr p = NewPacket();
  p->SetParam(0x11223344);
  ASSERT_TRUE(p->Fill(1, 1, "x"));
  EXPECT_EQ((std::vector<unsigned char>{1, 0, 1, 0, 0x44, 0x33, 0x22, 0x11, 'x'}), FrameBytes(*p));
  p->SetParam(0xA0B0C0D0);
  EXPECT_EQ((std::vector<unsigned char>{1, 0, 1, 0, 0xD0, 0xC0, 0xB0, 0xA0, 'x'}), FrameBytes(*p));
}

TEST(Packet, SetFromFrameCopiesAWholeFrame) {
  const unsigned char frame[] = {3, 0, 0x34, 0x12, 4, 3, 2, 1, 'a', 'b', 'c', 0xEE};
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->SetFromFrame(frame));
  EXPECT_EQ(0x1234, p->GetTag());
  EXPECT_EQ(0x01020304u, p->GetParam());
  EXPECT_EQ(std::vector<unsigned char>(frame, frame + 11), FrameBytes(*p));
  EXPECT_EQ(std::string("abc"), std::string(p->GetBody(), 3));
  EXPECT_FALSE(p->SetFromFrame(nullptr));
}

TEST(Packet, SetFromFrameWithAnEmptyBodyHasNoBodyPointer) {
  const unsigned char frame[] = {0, 0, 9, 0, 0, 0, 0, 0};
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->SetFromFrame(frame));
  EXPECT_EQ(nullptr, p->GetBody());
  ASSERT_NE(nullptr, p->GetFrame());
  EXPECT_EQ(8, p->GetFrameLength());
}

// An oversized header is cut to the largest body, and the cut length is
// written into the frame so that frame and header agree.
TEST(Packet, SetFromFrameCutsAnOversizedLengthInFrameAndHeader) {
  std::vector<unsigned char> source(8 + 5000, 0x5A);
  source[0] = 5000 & 0xFF;
  source[1] = 5000 >> 8;
  source[2] = 7;
  source[3] = 0;
  PacketPtr p = NewPacket();
  ASSERT_TRUE(p->SetFromFrame(source.data()));
  EXPECT_EQ(4088, p->GetBodyLength());
  EXPECT_EQ(4096, p->GetFrameLength());
  std::vector<unsigned char> frame = FrameBytes(*p);
  EXPECT_EQ(4088 & 0xFF, frame[0]);
  EXPECT_EQ(4088 >> 8, frame[1]);
  EXPECT_EQ(std::vector<unsigned char>(source.begin() + 2, source.begin() + 4096),
            std::vector<unsigned char>(frame.begin() + 2, frame.end()));
}

// A new body or frame may come from the packet itself: the old frame is
// freed only once the new one holds its copy. Freed memory is poisoned, so a
// copy made after the free shows 0xDD bytes instead of the body.
TEST(Packet, RefillFromItsOwnBodyOrFrameKeepsTheBytes) {
  CPoisonFreedMemory poison;
  struct Case {
    const char* name;
    unsigned int length;  // body bytes given at first
  };
  const Case cases[] = {{"one byte", 1},
                        {"the largest frame the packet's own block holds", packet_blocks::kInlineFrameBytes - 8},
                        {"small", 100},
                        {"largest", PACKET_MAX_BODY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.length, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    PacketPtr p = NewPacket();
    ASSERT_TRUE(p->Fill(1, c.length, body.data()));
    p->SetParam(0x5150);

    ASSERT_TRUE(p->Fill(2, c.length, p->GetBody()));  // the same bytes again
    EXPECT_EQ(body, std::string(p->GetBody(), p->GetBodyLength()));

    ASSERT_TRUE(p->Fill(3, c.length - 1, p->GetBody() + 1));  // its own tail, shifted
    EXPECT_EQ(body.substr(1), std::string(p->GetBody(), p->GetBodyLength()));

    const std::vector<unsigned char> frame = FrameBytes(*p);
    ASSERT_TRUE(p->SetFromFrame(p->GetFrame()));  // its own whole frame
    EXPECT_EQ(frame, FrameBytes(*p));
    EXPECT_EQ(3, p->GetTag());
    EXPECT_EQ(0x5150u, p->GetParam());

    // The header's own bytes as the new body: read before the new header is written.
    const std::string header(reinterpret_cast<const char*>(frame.data()), PACKET_HEADER_SIZE);
    ASSERT_TRUE(p->Fill(4, PACKET_HEADER_SIZE, p->GetFrame()));
    EXPECT_EQ(header, std::string(p->GetBody(), p->GetBodyLength()));
  }
}

// What Fill refuses leaves the body and the frame as they were, the tag
// stored: a length past the largest body, data missing for a body, and a
// frame the heap has no memory for (Fill never waits for memory).
TEST(Packet, FillThatCannotBeDoneLeavesBodyAndFrameUnchanged) {
  struct Case {
    const char* name;
    unsigned int length;
    bool nullData;
    bool heapEmpty;
  };
  const Case cases[] = {
      {"a length past the largest body", PACKET_MAX_BODY + 1, false, false},
      {"no data for 16 bytes", 16, true, false},
      {"no memory for the frame", PACKET_MAX_BODY, false, true},
  };
  const std::string body(PACKET_MAX_BODY + 1, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketPtr p = NewPacket();
    ASSERT_TRUE(p->Fill(1, 5, "first"));
    p->SetParam(9);
    const std::vector<unsigned char> before = FrameBytes(*p);
    char* const frame = p->GetFrame();
    bool filled;
    {
      CFailAllocationsOnThisThread failing(c.heapEmpty ? 1 : 0);
      filled = p->Fill(2, c.length, c.nullData ? nullptr : body.data());
      EXPECT_EQ(c.heapEmpty ? 1 : 0, failing.Failed());
    }
    EXPECT_FALSE(filled);
    EXPECT_EQ(2, p->GetTag());  // the tag is stored even then
    EXPECT_EQ(frame, p->GetFrame());
    EXPECT_EQ(before, FrameBytes(*p));
    EXPECT_EQ(std::string("first"), std::string(p->GetBody(), p->GetBodyLength()));
  }
}

// A retry pauses 1 ms, then twice as long each time up to 64 ms, and a set
// stop event ends it at once with "give up".
TEST(Packet, RetryWaitsGrowToTheirBoundAndAStopEndsThem) {
  static std::vector<DWORD> s_waits;
  s_waits.clear();
  {
    CScopedOverride waits(packet_blocks::g_retryWaitCall, [](HANDLE, DWORD ms) -> DWORD {
      s_waits.push_back(ms);
      return WAIT_TIMEOUT;
    });
    packet_blocks::CRetryWait wait(nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(wait.Wait());
  }
  EXPECT_EQ((std::vector<DWORD>{1, 2, 4, 8, 16, 32, 64, 64, 64, 64}), s_waits);

  HANDLE stop = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
  packet_blocks::CRetryWait stopped(stop);
  EXPECT_FALSE(stopped.Wait());
  ::CloseHandle(stop);
}

// CreatePacket never returns null: with the heap empty for a while it waits,
// each pause longer than the one before, and returns once memory comes.
TEST(Packet, NewPacketWaitsForMemoryInsteadOfFailing) {
  static int s_waits;
  s_waits = 0;
  CPacket* p;
  {
    CScopedOverride waits(packet_blocks::g_retryWaitCall, [](HANDLE, DWORD) -> DWORD {
      ++s_waits;
      return WAIT_TIMEOUT;
    });
    CFailAllocationsOnThisThread failing(5);
    p = CPacket::New();
    EXPECT_EQ(5, failing.Failed());
  }
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(5, s_waits);
  EXPECT_EQ(nullptr, p->GetFrame());
  CPacket::Destroy(p);
}

// The bytes a packet shows, checked whole: the frame's header, every body
// byte, and the body pointer just past the header.
void ExpectFrame(IPacket& p, unsigned short tag, unsigned int param, const std::string& body) {
  const std::vector<unsigned char> frame = FrameBytes(p);
  ASSERT_EQ(body.size() + 8, frame.size());
  EXPECT_EQ(body.size(), static_cast<size_t>(frame[0] | frame[1] << 8));
  EXPECT_EQ(tag, frame[2] | frame[3] << 8);
  EXPECT_EQ(param, static_cast<unsigned int>(frame[4] | frame[5] << 8 | frame[6] << 16) |
                       static_cast<unsigned int>(frame[7]) << 24);
  EXPECT_TRUE(std::string(frame.begin() + 8, frame.end()) == body) << "the frame's body differs";
  EXPECT_EQ(body.size(), p.GetBodyLength());
  if (body.empty()) return;
  ASSERT_EQ(p.GetFrame() + 8, p.GetBody());
  EXPECT_EQ(body, std::string(p.GetBody(), p.GetBodyLength()));
}

// One packet filled again and again with bodies of other sizes, and packets
// recycled with the frame they held, while the block cache keeps blocks (as
// it does while a client lives): every byte of each frame is the new one's.
TEST(Packet, FrameMemoryReusedAcrossSizesHoldsEveryByteOfTheNewFrame) {
  packet_blocks::AddUser();  // blocks are cached only while a client lives
  const std::vector<unsigned int> bodies = BodiesAcrossEverySizeClass();
  {
    PacketPtr p = NewPacket();
    for (size_t round = 0; round < bodies.size(); ++round) {
      SCOPED_TRACE("refilled with " + std::to_string(bodies[round]) + " bytes");
      const std::string body = BodyNumber(bodies[round], static_cast<int>(round));
      ASSERT_TRUE(p->Fill(static_cast<unsigned short>(round), bodies[round], body.data()));
      p->SetParam(static_cast<unsigned int>(round) * 0x01010101u);
      ExpectFrame(*p, static_cast<unsigned short>(round), static_cast<unsigned int>(round) * 0x01010101u, body);
    }
  }
  // Recycled packets come back with the frame block they held: each new
  // packet is filled with a size other than its predecessor's.
  for (size_t round = 0; round < bodies.size(); ++round) {
    SCOPED_TRACE("recycled, then " + std::to_string(bodies[round]) + " bytes");
    const std::string body = BodyNumber(bodies[round], static_cast<int>(round));
    PacketPtr p = NewPacket();
    ASSERT_TRUE(p->Fill(3, bodies[round], body.data()));
    ExpectFrame(*p, 3, 0, body);
  }
  // A frame copied into a block too small for it writes past the block: the
  // bytes read back look right, the heap's own records after it do not.
  EXPECT_EQ(_HEAPOK, _heapchk()) << "a frame was written past its block";
  packet_blocks::RemoveUser();
}

// A destroyed packet's block, kept by the library, still says free: that is
// how Send and ReleasePacket recognise a stale pointer.
TEST(Packet, DestroyedPacketInARecycledBlockReadsFree) {
  packet_blocks::AddUser();
  CPacket* p = CPacket::New();
  ASSERT_TRUE(p->Fill(1, 4, "kept"));
  EXPECT_EQ(CPacket::State::kHost, p->GetState());
  CPacket::Destroy(p);
  EXPECT_EQ(CPacket::State::kFree, p->GetState());  // the block is on the library's list
  EXPECT_FALSE(CPacket::ReleaseFromHost(p));
  CPacket* again = CPacket::New();  // the same block, a new packet
  EXPECT_EQ(p, again);
  EXPECT_EQ(CPacket::State::kHost, again->GetState());
  EXPECT_TRUE(CPacket::ReleaseFromHost(again));
  packet_blocks::RemoveUser();
}

// What a thread of the tests below does: makes `count` packets and frees
// them, which leaves them in its stock; then, if `kept` is given, says so and
// waits for `go` before it ends.
struct PacketsOnAThread {
  int count = 0;
  std::vector<CPacket*> made;
  HANDLE kept = nullptr;
  HANDLE go = nullptr;

  static DWORD WINAPI Run(void* argument) {
    PacketsOnAThread& r = *static_cast<PacketsOnAThread*>(argument);
    for (int i = 0; i < r.count; ++i) r.made.push_back(CPacket::New());
    for (CPacket* p : r.made) CPacket::Destroy(p);
    if (r.kept) {
      ::SetEvent(r.kept);
      ::WaitForSingleObject(r.go, INFINITE);
    }
    return 0;
  }
};

// A thread that makes and frees packets keeps them for itself; once it ends,
// another thread makes its packets from those blocks, so that a thread's end
// strands nothing.
TEST(PacketBlocks, PacketsAThreadKeptServeOtherThreadsOnceItHasEnded) {
  packet_blocks::AddUser();
  packet_blocks::LeaveThread();  // this thread starts from an empty stock
  PacketsOnAThread run;
  run.count = 10;
  run.made.reserve(10);
  HANDLE thread = ::CreateThread(nullptr, 0, PacketsOnAThread::Run, &run, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(thread, 30000));
  ::CloseHandle(thread);
  std::vector<CPacket*> again;
  for (int i = 0; i < 10; ++i) again.push_back(CPacket::New());
  for (CPacket* p : again) CPacket::Destroy(p);
  std::sort(run.made.begin(), run.made.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(run.made, again) << "the ended thread's packets were not the next ones made";
  packet_blocks::RemoveUser();
}

// The last client's end frees the packets every thread keeps, the threads
// that still run included.
TEST(PacketBlocks, LastUserGoneFreesWhatARunningThreadKeeps) {
  packet_blocks::AddUser();
  PacketsOnAThread run;
  run.count = 5;
  run.made.reserve(5);  // before the count is read: nothing of the test's own is allocated later
  run.kept = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run.go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(run.kept && run.go);
  const long before = LiveAllocations();
  HANDLE thread = ::CreateThread(nullptr, 0, PacketsOnAThread::Run, &run, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(run.kept, 30000));
  EXPECT_EQ(before + 5, LiveAllocations());  // kept, not freed
  packet_blocks::RemoveUser();
  EXPECT_EQ(before, LiveAllocations());
  ::SetEvent(run.go);
  ::WaitForSingleObject(thread, 30000);
  for (HANDLE h : {thread, run.kept, run.go}) ::CloseHandle(h);
}

}  // namespace
