#include "client/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/arrival_queue.h"
#include "client/client_test_access.h"
#include "client/packet.h"
#include "client/queue_steps.h"
#include "support/alloc_count.h"
#include "support/scoped_override.h"
#include "support/sync_test_support.h"

namespace {

using synctest::ManualEvent;
using synctest::TestThread;

const DWORD kWait = 10000;  // anything that should happen at once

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
    // Small frames in their packets' own blocks, large ones in blocks of their own.
    const std::string large(1000, 'L');
    for (int i = 0; i < 3; ++i) {
      CPacket* small = CPacket::New();
      small->Fill(1, 4, "body");
      queue.Push(small);
      CPacket* big = CPacket::New();
      big->Fill(2, static_cast<unsigned int>(large.size()), large.data());
      queue.Push(big);
    }
    EXPECT_GE(LiveAllocations() - before, 9);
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

// ---- the processors the process may run on ---------------------------------

// Puts the process's affinity back when a test that changed it ends.
class CAffinityRestored {
 public:
  CAffinityRestored() { m_saved = ::GetProcessAffinityMask(::GetCurrentProcess(), &m_process, &m_system) != 0; }
  ~CAffinityRestored() {
    if (m_saved) ::SetProcessAffinityMask(::GetCurrentProcess(), m_process);
  }
  bool saved() const { return m_saved; }
  DWORD_PTR process() const { return m_process; }

 private:
  bool m_saved;
  DWORD_PTR m_process = 0;
  DWORD_PTR m_system = 0;
};

// A spin waits for a thread that only another processor can run while the
// spinner holds its own: a process confined to one processor, on a machine
// of many, gets queues that sleep at once and sections that never spin.
TEST(PacketQueue, ProcessConfinedToOneProcessorGetsQueuesThatNeverSpin) {
  CAffinityRestored affinity;
  ASSERT_TRUE(affinity.saved());
  const DWORD_PTR all = affinity.process();
  struct AffinityCase {
    const char* name;
    DWORD_PTR mask;
    bool spins;
  };
  const AffinityCase cases[] = {
      {"one processor", all & (~all + 1), false},  // the lowest one the process had
      {"every processor the process had", all, true},
  };
  for (const AffinityCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.spins && (all & (all - 1)) == 0) {
      std::printf("skipped \"%s\": the process may run on one processor only\n", c.name);
      continue;
    }
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), c.mask));
    CPacketQueue send;
    CArrivalQueue arrival;
    EXPECT_EQ(c.spins, ClientTestAccess::SpinTicks(send) > 0);
    EXPECT_EQ(c.spins, ClientTestAccess::SleepSpinCount(send) > 0);
    EXPECT_EQ(c.spins, ClientTestAccess::HandoverSpinCount(arrival) > 0);
    EXPECT_EQ(c.spins, ClientTestAccess::TakingSpinCount(arrival) > 0);
  }
}

// ---- the consumer's sleep against a producer's wake and a stop ---------------

const int kSteps = static_cast<int>(QueueStep::kConsumerTaking) + 1;

// Installs the step hook for one queue (client/queue_steps.h). Every step
// sets its event when a thread of that queue reaches it; a step marked with
// Hold stops the next thread that reaches it until Let.
class CHandshakeSteps {
 public:
  explicit CHandshakeSteps(const CPacketQueue& queue) : m_queue(queue), m_hook(g_queueStepHook, Installed(this)) {}
  // Call only after the queue's threads are joined.
  ~CHandshakeSteps() {
    m_hook.Restore();
    s_pInstalled = nullptr;
  }

  void Hold(QueueStep step) { ::InterlockedExchange(&Of(step).hold, 1); }
  void Let(QueueStep step) { Of(step).go.Set(); }
  void LetAll() {
    for (Gate& gate : m_gates) gate.go.Set();
  }
  bool WaitReached(QueueStep step) { return Of(step).reached.Wait(kWait); }
  bool IsReached(QueueStep step) { return Of(step).reached.IsSet(); }
  // Forgets that the step was reached, to see it reached again.
  void ForgetReached(QueueStep step) { Of(step).reached.Reset(); }
  HANDLE Reached(QueueStep step) { return Of(step).reached.Handle(); }

 private:
  struct Gate {
    ManualEvent reached;
    ManualEvent go;
    volatile LONG hold = 0;
  };

  Gate& Of(QueueStep step) { return m_gates[static_cast<int>(step)]; }

  static decltype(g_queueStepHook) Installed(CHandshakeSteps* self) {
    s_pInstalled = self;
    return OnStep;
  }
  static void OnStep(const CPacketQueue* queue, QueueStep step) {
    CHandshakeSteps* self = s_pInstalled;
    if (!self || queue != &self->m_queue) return;
    Gate& gate = self->Of(step);
    gate.reached.Set();
    if (::InterlockedExchange(&gate.hold, 0)) gate.go.Wait(INFINITE);
  }

  static CHandshakeSteps* s_pInstalled;
  const CPacketQueue& m_queue;
  Gate m_gates[kSteps];
  CScopedOverride<decltype(g_queueStepHook)> m_hook;
};
CHandshakeSteps* CHandshakeSteps::s_pInstalled = nullptr;

// One order of the handshake between the consumer on its way to sleep and
// the other side: a producer pushing onto the empty queue, or a stop.
struct HandshakeOrder {
  const char* name;
  QueueStep consumerHeldAt;  // kConsumerFoundEmpty or kConsumerSleeping
  bool stop;                 // the other side lowers the flag and calls Wake; else it pushes
  // The producer is held between its push and its decision to wake until
  // the consumer has returned: the consumer must find the packet on its own.
  bool producerDecidesLast;
};

// Takes every packet queued.
struct AnyNumber : CPacketQueue::ITakeLimit {
  bool Fits(CPacket&) override { return true; }
};

// A consumer in WaitTake and the other side on threads of their own,
// and the clean-up that gets both back whatever happened: every held
// thread let go, the flag lowered and the consumer woken.
struct Handshake {
  CPacketQueue queue;
  std::atomic<bool> running{true};
  CHandshakeSteps steps{queue};
  CPacket* taken = nullptr;
  ManualEvent consumerReturned;
  ManualEvent otherReturned;
  std::unique_ptr<TestThread> consumer;
  std::unique_ptr<TestThread> other;

  ~Handshake() {
    steps.LetAll();
    running.store(false);
    queue.Wake();
    if (consumer) consumer->Join();
    if (other) other->Join();
    CPacket::DestroyChain(taken);
  }
};

// Each order is played on purpose: the consumer is held at a step of its
// way to sleep while the other side runs as far as it can, then let go.
// A protocol that loses the wake-up of some order leaves the consumer
// asleep with a packet queued (or a stop asked) every time that order is
// played, not when a race happens to hit.
TEST(PacketQueue, ConsumerGoingToSleepIsNeverLeftAsleepWhateverTheOrderOfThePushOrStop) {
  const HandshakeOrder orders[] = {
      {"push and its decision, then the consumer's last look", QueueStep::kConsumerFoundEmpty, false, false},
      {"push, the consumer's last look, then the producer's decision", QueueStep::kConsumerFoundEmpty, false, true},
      {"the consumer's last look, then a push while it holds the section", QueueStep::kConsumerSleeping, false, false},
      {"stop, then the consumer's last look", QueueStep::kConsumerFoundEmpty, true, false},
      {"the consumer's last look, then a stop while it holds the section", QueueStep::kConsumerSleeping, true, false},
  };
  for (const HandshakeOrder& order : orders) {
    SCOPED_TRACE(order.name);
    Handshake h;
    h.steps.Hold(order.consumerHeldAt);
    if (order.producerDecidesLast) h.steps.Hold(QueueStep::kProducerPushed);
    h.consumer.reset(new TestThread([&h] {
      AnyNumber any;
      bool cut;
      h.taken = h.queue.WaitTake(h.running, any, &cut);
      h.consumerReturned.Set();
    }));
    ASSERT_TRUE(h.steps.WaitReached(order.consumerHeldAt));

    CPacket* packet = order.stop ? nullptr : CPacket::New();
    h.other.reset(new TestThread([&h, packet] {
      if (packet) {
        h.queue.Push(packet);
      } else {
        h.running.store(false);
        h.queue.Wake();
      }
      h.otherReturned.Set();
    }));
    if (order.producerDecidesLast) {
      ASSERT_TRUE(h.steps.WaitReached(QueueStep::kProducerPushed));
      h.steps.Let(order.consumerHeldAt);
      EXPECT_TRUE(h.consumerReturned.Wait(kWait)) << "the consumer slept on a packet pushed before its last look";
      h.steps.Let(QueueStep::kProducerPushed);
    } else {
      // A consumer held in the section makes a waker that takes the section
      // wait for it: the consumer is let go once the other side has
      // returned or waits there. Held before the section, it holds nothing,
      // and the other side has returned before the consumer goes on.
      const DWORD count = order.consumerHeldAt == QueueStep::kConsumerSleeping ? 2 : 1;
      const HANDLE ran[2] = {h.otherReturned.Handle(), h.steps.Reached(QueueStep::kWakerEntersSection)};
      EXPECT_LT(::WaitForMultipleObjects(count, ran, FALSE, kWait), WAIT_OBJECT_0 + count);
      h.steps.Let(order.consumerHeldAt);
      EXPECT_TRUE(h.consumerReturned.Wait(kWait)) << "lost wake-up: the consumer still sleeps";
    }
    EXPECT_TRUE(h.otherReturned.Wait(kWait));
    EXPECT_EQ(packet, h.taken);
    if (h.taken) {
      EXPECT_EQ(nullptr, h.taken->m_pNext);
    }
  }
}

// A push links its packet behind the one before a few instructions after
// making it the last. A consumer that comes to that one meanwhile cannot
// take past it: held there, the producer keeps the consumer waiting without
// going to sleep, and once let go, the consumer takes both packets in order.
TEST(PacketQueue, ConsumerWaitsForAPushStillLinkingWithoutSleepingAndTakesItOnceLinked) {
  Handshake h;
  CPacket* first = CPacket::New();
  CPacket* second = CPacket::New();
  ASSERT_TRUE(h.queue.Push(first));
  h.steps.Hold(QueueStep::kProducerLinking);
  h.other.reset(new TestThread([&h, second] {
    h.queue.Push(second);
    h.otherReturned.Set();
  }));
  ASSERT_TRUE(h.steps.WaitReached(QueueStep::kProducerLinking));
  h.consumer.reset(new TestThread([&h] {
    AnyNumber any;
    bool cut;
    h.taken = h.queue.WaitTake(h.running, any, &cut);
    h.consumerReturned.Set();
  }));
  // Seen at the take twice: it came back for another look, not to sleep.
  ASSERT_TRUE(h.steps.WaitReached(QueueStep::kConsumerTaking));
  h.steps.ForgetReached(QueueStep::kConsumerTaking);
  ASSERT_TRUE(h.steps.WaitReached(QueueStep::kConsumerTaking));
  EXPECT_FALSE(h.consumerReturned.IsSet()) << "the consumer took the packets before the link";
  EXPECT_FALSE(h.steps.IsReached(QueueStep::kConsumerFoundEmpty)) << "the consumer went to sleep on two packets";
  h.steps.Let(QueueStep::kProducerLinking);
  ASSERT_TRUE(h.consumerReturned.Wait(kWait));
  EXPECT_TRUE(h.otherReturned.Wait(kWait));
  ASSERT_EQ(first, h.taken);
  ASSERT_EQ(second, h.taken->m_pNext);
  EXPECT_EQ(nullptr, second->m_pNext);
}

}  // namespace
