#include "client/packet_queue.h"

#include "client/queue_steps.h"

#include <new>

void (*g_queueStepHook)(const CPacketQueue* queue, QueueStep step) = nullptr;

namespace {

inline void Step(const CPacketQueue* queue, QueueStep step) {
  if (g_queueStepHook) g_queueStepHook(queue, step);
}

}  // namespace

// ---- CPacketQueue -------------------------------------------------------------

CPacketQueue::CPacketQueue()
    : m_pStub(new (static_cast<void*>(m_stubSpace)) CPacket),
      m_pOldest(m_pStub),
      m_pFront(nullptr),
      m_pLastAtClose(nullptr),
      m_sleeping(false),
      m_spinTicks(0) {
  m_last.store(m_pStub, std::memory_order_relaxed);
  // On one processor a spin, at the section or on the empty queue, only
  // delays the thread it waits for.
  const unsigned int processors = AvailableProcessors();
  m_sleep.Init(processors > 1 ? kCritSecSpinCount : 0);
  ::InitializeConditionVariable(&m_wake);
  LARGE_INTEGER frequency;
  if (processors > 1 && ::QueryPerformanceFrequency(&frequency))
    m_spinTicks = frequency.QuadPart * kSpinMicroseconds / 1000000;
}

namespace {

// Takes every packet.
struct CAnyNumber : CPacketQueue::ITakeLimit {
  bool Fits(CPacket&) override { return true; }
};

// The wait for a producer between its compare-and-swap and its link, which
// it is a few instructions from: it yields, and sleeps once yielding has not
// been enough (a producer that the system does not run).
class CLinkWait {
 public:
  void Wait() {
    if (++m_tries < 64)
      ::SwitchToThread();
    else
      ::Sleep(1);
  }

 private:
  unsigned int m_tries = 0;
};

}  // namespace

// Packets pushed while the queue is destroyed are the host's fault; every
// packet that a push linked is destroyed with it.
CPacketQueue::~CPacketQueue() {
  CAnyNumber any;
  bool cut;
  CLinkWait wait;
  while (HasPackets()) {
    if (CPacket* chain = Take(any, &cut))
      CPacket::DestroyChain(chain);
    else
      wait.Wait();
  }
}

CPacket* CPacketQueue::MakeLast(CPacket* packet) {
  packet->m_pNext = nullptr;
  CPacket* before = m_last.load(std::memory_order_relaxed);
  do {
    if (before == ClosedMark()) return nullptr;
    // Release: the consumer that follows the link sees the packet whole.
  } while (!m_last.compare_exchange_weak(before, packet, std::memory_order_acq_rel, std::memory_order_relaxed));
  return before;
}

bool CPacketQueue::Push(IPacket* packet) {
  CPacket* const p = static_cast<CPacket*>(packet);
  CPacket* const before = MakeLast(p);
  if (!before) return false;
  Step(this, QueueStep::kProducerLinking);
  Link(before, p);
  if (before != m_pStub) return true;  // the consumer has not taken the packet before: it is awake
  Step(this, QueueStep::kProducerPushed);
  EnterAsWaker();
  const bool wake = m_sleeping;
  m_sleep.Leave();
  if (wake) ::WakeConditionVariable(&m_wake);
  return true;
}

void CPacketQueue::Close() { m_pLastAtClose = m_last.exchange(ClosedMark(), std::memory_order_acq_rel); }

CPacket* CPacketQueue::LastPushed() const {
  CPacket* const last = m_last.load(std::memory_order_acquire);
  return last == ClosedMark() ? m_pLastAtClose : last;
}

// A consumer between its last look at the queue and its sleep holds the
// section, so a waker that enters it waits until that consumer sleeps on
// m_wake: its wake cannot land before the sleep and be lost. The step says
// so to a test, which otherwise cannot tell a waker waiting here from one
// still on its way.
void CPacketQueue::EnterAsWaker() {
  Step(this, QueueStep::kWakerEntersSection);
  m_sleep.Enter();
}

bool CPacketQueue::HasPackets() const { return m_pFront || m_pOldest != m_pStub || LastPushed() != m_pStub; }

CPacket* CPacketQueue::Oldest() {
  if (m_pOldest == m_pStub) {
    CPacket* const next = NextOf(m_pStub);
    if (!next) return nullptr;
    m_pOldest = next;
  }
  return m_pOldest;
}

CPacket* CPacketQueue::TakeOldest() {
  CPacket* const oldest = Oldest();
  if (!oldest) return nullptr;
  CPacket* next = NextOf(oldest);
  if (!next) {
    if (LastPushed() != oldest) return nullptr;  // a push is being linked behind it
    if (Closed()) {
      // Nothing comes behind it any more: the stub is last again.
      m_pStub->m_pNext = nullptr;
      m_pOldest = m_pLastAtClose = m_pStub;
      return oldest;
    }
    // Producers link behind the stub from now on; a push that came first
    // links behind `oldest` itself, a moment later.
    if (CPacket* const before = MakeLast(m_pStub)) Link(before, m_pStub);
    next = NextOf(oldest);
    if (!next) return nullptr;
  }
  m_pOldest = next;
  return oldest;
}

IPacket* CPacketQueue::Pop() {
  CPacket* packet = m_pFront;
  if (packet)
    m_pFront = packet->m_pNext;
  else
    packet = TakeOldest();
  if (packet) packet->m_pNext = nullptr;
  return packet;
}

// A packet the limit refuses goes back to the front, where the next take
// starts: it has left the queue's links already (it was not the last).
CPacket* CPacketQueue::Take(ITakeLimit& limit, bool* cut) {
  *cut = false;
  CPacket* first = nullptr;
  CPacket** end = &first;
  for (;;) {
    CPacket* next = m_pFront;
    if (next)
      m_pFront = next->m_pNext;
    else if (!(next = TakeOldest()))
      break;
    if (!limit.Fits(*next) && first) {
      next->m_pNext = m_pFront;
      m_pFront = next;
      *cut = true;
      break;
    }
    // The frame is read next, by the write: asked for now, while the links
    // of the packets after it are followed.
    __builtin_prefetch(next->GetFrame());
    *end = next;
    end = &next->m_pNext;
  }
  *end = nullptr;
  return first;
}

void CPacketQueue::PushFront(CPacket* first) {
  if (!first) return;
  CPacket* last = first;
  while (last->m_pNext) last = last->m_pNext;
  last->m_pNext = m_pFront;
  m_pFront = first;
}

// The flag and the queue are read relaxed where the sleep section orders
// them: a waker's push or lowered flag comes before its entry to the
// section, a consumer's last look after its own.
CPacket* CPacketQueue::WaitTake(const std::atomic<bool>& running, ITakeLimit& limit, bool* cut) {
  CLinkWait linkWait;
  for (;;) {
    if (!running.load(std::memory_order_acquire)) return nullptr;
    if (HasPackets()) {
      Step(this, QueueStep::kConsumerTaking);
      // A stop that came while a test held the consumer here is seen first.
      if (!running.load(std::memory_order_acquire)) return nullptr;
      if (CPacket* taken = Take(limit, cut)) return taken;
      linkWait.Wait();  // the oldest is still being linked
      continue;
    }
    if (Spin(running)) continue;
    Step(this, QueueStep::kConsumerFoundEmpty);
    CCritSecLock lock(m_sleep);
    // A producer that pushes onto the empty queue from here on finds
    // m_sleeping set, under the section, and wakes this thread.
    m_sleeping = true;
    if (running.load(std::memory_order_relaxed) && !HasPackets()) {
      Step(this, QueueStep::kConsumerSleeping);
      m_sleep.SleepOn(&m_wake, INFINITE);
    }
    m_sleeping = false;
  }
}

// A packet pushed within the spin is taken without a wake-up, which costs
// more than the spin when the consumer's processor has gone idle (in a
// virtual machine, an interrupt to another processor and a return to the
// host). The clock is read every 64 pauses.
bool CPacketQueue::Spin(const std::atomic<bool>& running) const {
  if (m_spinTicks == 0) return false;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const LONGLONG until = now.QuadPart + m_spinTicks;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (HasPackets()) return true;
      YieldProcessor();
    }
    if (!running.load(std::memory_order_relaxed)) return false;
    ::QueryPerformanceCounter(&now);
    if (now.QuadPart >= until) return false;
  }
}

void CPacketQueue::Wake() {
  // Taking the section orders this after a WaitTake that looked at the
  // flag before the caller lowered it: that one is asleep by now and is woken.
  EnterAsWaker();
  m_sleep.Leave();
  ::WakeAllConditionVariable(&m_wake);
}
