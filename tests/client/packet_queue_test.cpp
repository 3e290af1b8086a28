#include "client/packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/packet.h"
#include "support/alloc_count.h"

namespace {

TEST(PacketQueue, FirstInFirstOutAcrossGrowthAndEmptying) {
  CPacketQueue queue;
  EXPECT_EQ(nullptr, queue.Pop());
  std::vector<CPacket*> pushed;
  for (int round = 0; round < 2; ++round) {  // the second round reuses an emptied queue
    pushed.clear();
    for (int i = 0; i < 5000; ++i) {
      pushed.push_back(CPacket::New());
      queue.Push(pushed.back());
    }
    for (CPacket* expected : pushed) {
      IPacket* got = queue.Pop();
      ASSERT_EQ(expected, got);
      CPacket::Destroy(got);
    }
    EXPECT_EQ(nullptr, queue.Pop());
  }
}

TEST(PacketQueue, DestructionDestroysWhatItStillHolds) {
  const long before = LiveAllocations();
  {
    CPacketQueue queue;
    for (int i = 0; i < 3; ++i) {
      CPacket* p = CPacket::New();
      p->Fill(1, 4, "body");
      queue.Push(p);
    }
    EXPECT_GE(LiveAllocations() - before, 6);
  }
  EXPECT_EQ(before, LiveAllocations());
}

// One producer and one consumer at once, as the workers and the host use it.
struct Handoff {
  CPacketQueue queue;
  static const int kCount = 20000;
};

DWORD WINAPI Produce(void* param) {
  auto* h = static_cast<Handoff*>(param);
  for (int i = 0; i < Handoff::kCount; ++i) {
    CPacket* p = CPacket::New();
    p->SetParam(static_cast<unsigned int>(i));
    h->queue.Push(p);
  }
  return 0;
}

TEST(PacketQueue, OneProducerOneConsumerKeepOrder) {
  Handoff handoff;
  HANDLE producer = ::CreateThread(nullptr, 0, Produce, &handoff, 0, nullptr);
  ASSERT_NE(nullptr, producer);
  unsigned int next = 0;
  const ULONGLONG deadline = ::GetTickCount64() + 30000;
  while (next < Handoff::kCount && ::GetTickCount64() < deadline) {
    if (IPacket* p = handoff.queue.Pop()) {
      ASSERT_EQ(next, p->GetParam());
      ++next;
      CPacket::Destroy(p);
    }
  }
  EXPECT_EQ(static_cast<unsigned int>(Handoff::kCount), next);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(producer, 30000));
  ::CloseHandle(producer);
}

}  // namespace
