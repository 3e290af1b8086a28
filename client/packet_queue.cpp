#include "client/packet_queue.h"

#include <cstddef>
#include <new>

namespace {

// Both sides leave the lock within a few instructions: spin before sleeping.
const DWORD kSpinCount = 4000;

// Unlinks the first packet of `*head`; null when empty. The packets were
// written by another thread: the next one is asked for now, and the one after
// it as soon as its link is known, so that a consumer taking packets one
// after the other rarely waits for memory.
CPacket* UnlinkFirst(CPacket** head) {
  CPacket* packet = *head;
  if (!packet) return nullptr;
  CPacket* next = packet->m_pNext;
  *head = next;
  packet->m_pNext = nullptr;
  if (next) {
    __builtin_prefetch(next);
    if (next->m_pNext) __builtin_prefetch(next->m_pNext);
  }
  return packet;
}

}  // namespace

// ---- CPacketQueue -------------------------------------------------------------

CPacketQueue::CPacketQueue() : m_pHead(nullptr), m_pTail(nullptr), m_sleeping(false) {
  m_lock.Init(kSpinCount);
  ::InitializeConditionVariable(&m_wake);
}

CPacketQueue::~CPacketQueue() { CPacket::DestroyChain(m_pHead); }

void CPacketQueue::Push(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  p->m_pNext = nullptr;
  PushChain(p, p);
}

void CPacketQueue::PushChain(CPacket* first, CPacket* last) {
  bool wake;
  {
    CCritSecLock lock(m_lock);
    wake = m_pHead == nullptr && m_sleeping;
    if (m_pHead)
      m_pTail->m_pNext = first;
    else
      m_pHead = first;
    m_pTail = last;
  }
  // Outside the lock, so that the woken thread does not run into it at once.
  if (wake) ::WakeConditionVariable(&m_wake);
}

void CPacketQueue::PushFront(CPacket* first) {
  if (!first) return;
  CPacket* last = first;
  while (last->m_pNext) last = last->m_pNext;
  CCritSecLock lock(m_lock);
  if (!m_pHead) m_pTail = last;
  last->m_pNext = m_pHead;
  m_pHead = first;
}

IPacket* CPacketQueue::Pop() {
  CCritSecLock lock(m_lock);
  return UnlinkFirst(&m_pHead);
}

CPacket* CPacketQueue::TakeAllLocked() {
  CPacket* all = m_pHead;
  m_pHead = nullptr;
  return all;
}

CPacket* CPacketQueue::TakeAll() {
  CCritSecLock lock(m_lock);
  return TakeAllLocked();
}

CPacket* CPacketQueue::WaitTakeAll(const volatile LONG& running) {
  CCritSecLock lock(m_lock);
  while (running && !m_pHead) {
    m_sleeping = true;
    m_lock.SleepOn(&m_wake, INFINITE);
    m_sleeping = false;
  }
  return running ? TakeAllLocked() : nullptr;
}

void CPacketQueue::Wake() {
  // Taking the lock orders this after a WaitTakeAll that looked at the flag
  // before the caller lowered it: that one is asleep by now and is woken.
  { CCritSecLock lock(m_lock); }
  ::WakeAllConditionVariable(&m_wake);
}

// ---- CArrivalQueue ------------------------------------------------------------

namespace {
// How many packets ahead a consumer asks for: enough to cover the time memory
// takes to come from another core's cache while it handles the ones between.
const unsigned int kAhead = 8;
}  // namespace

CArrivalQueue::CArrivalQueue() : m_pInHead(nullptr), m_pInTail(nullptr), m_pOut(nullptr) {
  m_handover.Init(kSpinCount);
  m_taking.Init(kSpinCount);
}

CArrivalQueue::~CArrivalQueue() {
  DestroyBatches(m_pOut);
  DestroyBatches(m_pInHead);
}

CArrivalQueue::Batch* CArrivalQueue::NewBatch(unsigned int count) {
  const size_t size = offsetof(Batch, packets) + count * sizeof(CPacket*);
  void* memory;
  for (;;) {
    try {
      memory = ::operator new(size);
      break;
    } catch (const std::bad_alloc&) {
      // Retried until memory comes free: a frame read is never dropped.
    }
  }
  Batch* batch = static_cast<Batch*>(memory);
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
