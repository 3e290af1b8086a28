#include "client/arrival_queue.h"

#include <cstddef>

namespace {
// How many packets ahead a consumer asks for: enough to cover the time memory
// takes to come from another core's cache while it handles the ones between.
const unsigned int kAhead = 8;
}  // namespace

CArrivalQueue::CArrivalQueue()
    : m_pInHead(nullptr), m_pInTail(nullptr), m_pOut(nullptr), m_waitingBytes(0), m_paused(false) {
  // Both sides leave the sections within a few instructions: they spin
  // before sleeping, where another processor can run the thread that holds one.
  const DWORD spinCount = AvailableProcessors() > 1 ? kCritSecSpinCount : 0;
  m_handover.Init(spinCount);
  m_taking.Init(spinCount);
}

CArrivalQueue::~CArrivalQueue() {
  DestroyBatches(m_pOut);
  DestroyBatches(m_pInHead);
}

bool CArrivalQueue::Create() { return m_resume.Create(FALSE, FALSE, nullptr); }

CArrivalQueue::Batch* CArrivalQueue::NewBatch(unsigned int count, HANDLE stop) {
  // The batch holds the packets' addresses, not the packets.
  const size_t size = offsetof(Batch, packets) + count * sizeof(CPacket*);  // NOLINT(bugprone-sizeof-expression)
  Batch* batch = static_cast<Batch*>(packet_blocks::AllocateRetrying(size, stop));
  if (!batch) return nullptr;
  batch->next = nullptr;
  batch->count = count;
  batch->taken = 0;
  batch->bytes = 0;
  return batch;
}

void CArrivalQueue::Discard(Batch* batch) { DestroyBatches(batch); }

void CArrivalQueue::DestroyBatches(Batch* batch) {
  while (batch) {
    Batch* next = batch->next;
    for (unsigned int i = batch->taken; i < batch->count; ++i) CPacket::Destroy(batch->packets[i]);
    ::operator delete(batch);
    batch = next;
  }
}

void CArrivalQueue::Push(Batch* batch) {
  m_waitingBytes.fetch_add(batch->bytes, std::memory_order_relaxed);
  CCritSecLock lock(m_handover);
  if (m_pInHead)
    m_pInTail->next = batch;
  else
    m_pInHead = batch;
  m_pInTail = batch;
}

bool CArrivalQueue::WaitForRoom(HANDLE stop) {
  if (m_waitingBytes.load(std::memory_order_relaxed) <= KORVANE_RECV_QUEUE_LIMIT) return true;
  m_paused.store(true);
  // Taken down to the mark already, and the flag still ours: nobody sets the
  // event, and there is nothing to wait for. Otherwise the consumer that
  // takes the flag down sets it, now or later.
  if (m_waitingBytes.load() <= KORVANE_RECV_RESUME_MARK && m_paused.exchange(false)) return true;
  const HANDLE events[2] = {m_resume.GetHandle(), stop};
  return ::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void CArrivalQueue::Taken(size_t bytes) {
  const size_t left = m_waitingBytes.fetch_sub(bytes) - bytes;
  if (left <= KORVANE_RECV_RESUME_MARK && m_paused.load() && m_paused.exchange(false)) m_resume.Set();
}

IPacket* CArrivalQueue::Pop() {
  Batch* done = nullptr;
  CPacket* packet = nullptr;
  {
    CCritSecLock lock(m_taking);
    if (!m_pOut) {
      CCritSecLock handover(m_handover);
      m_pOut = m_pInHead;
      m_pInHead = nullptr;
    }
    if (m_pOut) {
      Batch& batch = *m_pOut;
      packet = batch.packets[batch.taken++];
      if (batch.taken + kAhead < batch.count) __builtin_prefetch(batch.packets[batch.taken + kAhead]);
      if (batch.taken == batch.count) {
        done = m_pOut;
        m_pOut = done->next;
      }
    }
  }
  if (done) {  // outside the lock
    Taken(done->bytes);
    ::operator delete(done);
  }
  if (packet) packet->SetState(CPacket::State::kHost);
  return packet;
}
