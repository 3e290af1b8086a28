#include "client/packet_queue.h"

#include <cstddef>
#include <new>

#include "client/queue_steps.h"

void (*g_queueStepHook)(const CPacketQueue* queue, QueueStep step) = nullptr;

namespace {

// Both sides leave the lock within a few instructions: spin before sleeping,
// where another processor can run the thread that holds it.
const DWORD kSpinCount = 4000;

// The processors this process may run on. GetSystemInfo counts the
// machine's, whatever the process's affinity; a host confined to one
// processor would have a spinning thread hold it while the thread it waits
// for cannot run. A failed query counts as one: the queues then sleep at
// once, which costs a wake-up, never a processor.
//
// Only the client's queues count them: host threads and the workers meet at
// their sections on every packet. The toolkit's locks, the log and the tools
// keep their fixed spin count of 4000: nothing shows them contended in a
// confined process, and the system itself drops the spin on a machine of one
// processor.
unsigned int AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

DWORD SectionSpinCount(unsigned int processors) { return processors > 1 ? kSpinCount : 0; }

inline void Step(const CPacketQueue* queue, QueueStep step) {
  if (g_queueStepHook) g_queueStepHook(queue, step);
}

}  // namespace

// ---- CPacketQueue -------------------------------------------------------------

CPacketQueue::CPacketQueue() : m_pPushed(nullptr), m_pOut(nullptr), m_sleeping(false), m_spinTicks(0) {
  // On one processor a spin only delays the producer it waits for.
  const unsigned int processors = AvailableProcessors();
  m_sleep.Init(SectionSpinCount(processors));
  ::InitializeConditionVariable(&m_wake);
  LARGE_INTEGER frequency;
  if (processors > 1 && ::QueryPerformanceFrequency(&frequency))
    m_spinTicks = frequency.QuadPart * kSpinMicroseconds / 1000000;
}

CPacketQueue::~CPacketQueue() {
  TakePushed();
  CPacket::DestroyChain(m_pOut);
}

void CPacketQueue::Push(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  CPacket* head = m_pPushed;
  for (;;) {
    p->m_pNext = head;
    CPacket* seen = static_cast<CPacket*>(::InterlockedCompareExchangePointer(
        reinterpret_cast<void* volatile*>(&m_pPushed), p, head));
    if (seen == head) break;
    head = seen;
  }
  if (head) return;  // the consumer has not taken the earlier packets: it is awake
  Step(this, QueueStep::kProducerPushed);
  EnterAsWaker();
  const bool wake = m_sleeping;
  m_sleep.Leave();
  if (wake) ::WakeConditionVariable(&m_wake);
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

void CPacketQueue::TakePushed() {
  CPacket* newest = static_cast<CPacket*>(
      ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&m_pPushed), nullptr));
  if (!newest) return;
  CPacket* oldest = nullptr;  // the pushed chain, reversed into send order
  while (newest) {
    CPacket* next = newest->m_pNext;
    newest->m_pNext = oldest;
    oldest = newest;
    newest = next;
  }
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

CPacket* CPacketQueue::WaitTakeAll(const volatile LONG& running) {
  for (;;) {
    if (!running) return nullptr;
    if (CPacket* all = TakeAll()) return all;
    if (Spin(running)) continue;
    Step(this, QueueStep::kConsumerFoundEmpty);
    CCritSecLock lock(m_sleep);
    // A producer that pushes onto the empty stack from here on finds
    // m_sleeping set, under the section, and wakes this thread.
    m_sleeping = true;
    if (running && !m_pPushed) {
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
bool CPacketQueue::Spin(const volatile LONG& running) const {
  if (m_spinTicks == 0) return false;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const LONGLONG until = now.QuadPart + m_spinTicks;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (m_pPushed) return true;
      YieldProcessor();
    }
    if (!running) return false;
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

// ---- CArrivalQueue ------------------------------------------------------------

namespace {
// How many packets ahead a consumer asks for: enough to cover the time memory
// takes to come from another core's cache while it handles the ones between.
const unsigned int kAhead = 8;
}  // namespace

CArrivalQueue::CArrivalQueue() : m_pInHead(nullptr), m_pInTail(nullptr), m_pOut(nullptr) {
  const DWORD spinCount = SectionSpinCount(AvailableProcessors());
  m_handover.Init(spinCount);
  m_taking.Init(spinCount);
}

CArrivalQueue::~CArrivalQueue() {
  DestroyBatches(m_pOut);
  DestroyBatches(m_pInHead);
}

CArrivalQueue::Batch* CArrivalQueue::NewBatch(unsigned int count) {
  const size_t size = offsetof(Batch, packets) + count * sizeof(CPacket*);
  // Retried until memory comes free: a frame read is never dropped.
  Batch* batch = static_cast<Batch*>(packet_blocks::AllocateRetrying(size));
  batch->next = nullptr;
  batch->count = count;
  batch->taken = 0;
  return batch;
}

void CArrivalQueue::DestroyBatches(Batch* batch) {
  while (batch) {
    Batch* next = batch->next;
    for (unsigned int i = batch->taken; i < batch->count; ++i) CPacket::Destroy(batch->packets[i]);
    ::operator delete(batch);
    batch = next;
  }
}

void CArrivalQueue::Push(Batch* batch) {
  CCritSecLock lock(m_handover);
  if (m_pInHead)
    m_pInTail->next = batch;
  else
    m_pInHead = batch;
  m_pInTail = batch;
}

IPacket* CArrivalQueue::Pop() {
  Batch* done = nullptr;
  CPacket* packet = nullptr;
  {
    CCritSecLock lock(m_taking);
    if (m_pOut && m_pOut->taken == m_pOut->count) {
      done = m_pOut;
      m_pOut = done->next;
    }
    if (!m_pOut) {
      CCritSecLock handover(m_handover);
      m_pOut = m_pInHead;
      m_pInHead = nullptr;
    }
    if (m_pOut) {
      Batch& batch = *m_pOut;
      packet = batch.packets[batch.taken++];
      if (batch.taken + kAhead < batch.count) __builtin_prefetch(batch.packets[batch.taken + kAhead]);
    }
  }
  ::operator delete(done);  // outside the lock
  return packet;
}
