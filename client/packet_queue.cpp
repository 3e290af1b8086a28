#include "client/packet_queue.h"

#include "client/queue_steps.h"

void (*g_queueStepHook)(const CPacketQueue* queue, QueueStep step) = nullptr;

namespace {

inline void Step(const CPacketQueue* queue, QueueStep step) {
  if (g_queueStepHook) g_queueStepHook(queue, step);
}

}  // namespace

// ---- CPacketQueue -------------------------------------------------------------

CPacketQueue::CPacketQueue() : m_pushed(nullptr), m_pOut(nullptr), m_sleeping(false), m_spinTicks(0) {
  // On one processor a spin, at the section or on the empty queue, only
  // delays the thread it waits for.
  const unsigned int processors = AvailableProcessors();
  m_sleep.Init(processors > 1 ? kCritSecSpinCount : 0);
  ::InitializeConditionVariable(&m_wake);
  LARGE_INTEGER frequency;
  if (processors > 1 && ::QueryPerformanceFrequency(&frequency))
    m_spinTicks = frequency.QuadPart * kSpinMicroseconds / 1000000;
}

CPacketQueue::~CPacketQueue() {
  TakePushed();
  CPacket::DestroyChain(m_pOut);
}

bool CPacketQueue::Push(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  // Release: the consumer that takes the packet sees it whole.
  CPacket* head = m_pushed.load(std::memory_order_relaxed);
  do {
    if (head == ClosedMark()) return false;
    p->m_pNext = head;
  } while (!m_pushed.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
  if (head) return true;  // the consumer has not taken the earlier packets: it is awake
  Step(this, QueueStep::kProducerPushed);
  EnterAsWaker();
  const bool wake = m_sleeping;
  m_sleep.Leave();
  if (wake) ::WakeConditionVariable(&m_wake);
  return true;
}

void CPacketQueue::Close() { Append(m_pushed.exchange(ClosedMark(), std::memory_order_acquire)); }

// A consumer between its last look at the queue and its sleep holds the
// section, so a waker that enters it waits until that consumer sleeps on
// m_wake: its wake cannot land before the sleep and be lost. The step says
// so to a test, which otherwise cannot tell a waker waiting here from one
// still on its way.
void CPacketQueue::EnterAsWaker() {
  Step(this, QueueStep::kWakerEntersSection);
  m_sleep.Enter();
}

void CPacketQueue::TakePushed() {
  if (Closed()) return;  // nothing comes in any more
  Append(m_pushed.exchange(nullptr, std::memory_order_acquire));
}

void CPacketQueue::Append(CPacket* newest) {
  CPacket* oldest = nullptr;  // the pushed chain, reversed into send order
  while (newest) {
    CPacket* next = newest->m_pNext;
    newest->m_pNext = oldest;
    oldest = newest;
    newest = next;
  }
  if (!oldest) return;
  CPacket** end = &m_pOut;
  while (*end) end = &(*end)->m_pNext;
  *end = oldest;
}

IPacket* CPacketQueue::Pop() {
  if (!m_pOut) TakePushed();
  CPacket* packet = m_pOut;
  if (!packet) return nullptr;
  m_pOut = packet->m_pNext;
  packet->m_pNext = nullptr;
  return packet;
}

CPacket* CPacketQueue::TakeAll() {
  TakePushed();
  CPacket* all = m_pOut;
  m_pOut = nullptr;
  return all;
}

void CPacketQueue::PushFront(CPacket* first) {
  if (!first) return;
  CPacket* last = first;
  while (last->m_pNext) last = last->m_pNext;
  last->m_pNext = m_pOut;
  m_pOut = first;
}

// The flag and the stack are read relaxed where the sleep section orders
// them: a waker's push or lowered flag comes before its entry to the
// section, a consumer's last look after its own.
CPacket* CPacketQueue::WaitTakeAll(const std::atomic<bool>& running) {
  for (;;) {
    if (!running.load(std::memory_order_acquire)) return nullptr;
    if (m_pOut || m_pushed.load(std::memory_order_relaxed)) {
      Step(this, QueueStep::kConsumerTaking);
      // A stop that came while a test held the consumer here is seen first.
      if (!running.load(std::memory_order_acquire)) return nullptr;
      return TakeAll();
    }
    if (Spin(running)) continue;
    Step(this, QueueStep::kConsumerFoundEmpty);
    CCritSecLock lock(m_sleep);
    // A producer that pushes onto the empty stack from here on finds
    // m_sleeping set, under the section, and wakes this thread.
    m_sleeping = true;
    if (running.load(std::memory_order_relaxed) && !m_pushed.load(std::memory_order_relaxed)) {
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
      if (m_pushed.load(std::memory_order_relaxed)) return true;
      YieldProcessor();
    }
    if (!running.load(std::memory_order_relaxed)) return false;
    ::QueryPerformanceCounter(&now);
    if (now.QuadPart >= until) return false;
  }
}

void CPacketQueue::Wake() {
  // Taking the section orders this after a WaitTakeAll that looked at the
  // flag before the caller lowered it: that one is asleep by now and is woken.
  EnterAsWaker();
  m_sleep.Leave();
  ::WakeAllConditionVariable(&m_wake);
}
