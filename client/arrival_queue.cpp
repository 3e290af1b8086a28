#include "client/arrival_queue.h"

#include <cstddef>

namespace {
// How many packets ahead a consumer asks for: enough to cover the time memory
// takes to come from another core's cache while it handles the ones between.
const unsigned int kAhead = 8;
}  // namespace

CArrivalQueue::CArrivalQueue() : m_pInHead(nullptr), m_pInTail(nullptr), m_pOut(nullptr) {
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
