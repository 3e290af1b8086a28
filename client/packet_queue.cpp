#include "client/packet_queue.h"

namespace {

class CExclusive {
 public:
  explicit CExclusive(SRWLOCK& lock) : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
  ~CExclusive() { ::ReleaseSRWLockExclusive(&m_lock); }
  CExclusive(const CExclusive&) = delete;
  CExclusive& operator=(const CExclusive&) = delete;

 private:
  SRWLOCK& m_lock;
};

}  // namespace

CPacketQueue::CPacketQueue() : m_pHead(nullptr), m_pTail(nullptr), m_sleeping(false) {
  ::InitializeSRWLock(&m_lock);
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
    CExclusive lock(m_lock);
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
  CExclusive lock(m_lock);
  if (!m_pHead) m_pTail = last;
  last->m_pNext = m_pHead;
  m_pHead = first;
}

IPacket* CPacketQueue::Pop() {
  CExclusive lock(m_lock);
  CPacket* packet = m_pHead;
  if (packet) {
    m_pHead = packet->m_pNext;
    packet->m_pNext = nullptr;
    // The next packet was written by the producing thread: fetch it ahead of
    // the next Pop, which reads its link.
    if (m_pHead) __builtin_prefetch(m_pHead);
  }
  return packet;
}

CPacket* CPacketQueue::TakeAllLocked() {
  CPacket* all = m_pHead;
  m_pHead = nullptr;
  return all;
}

CPacket* CPacketQueue::TakeAll() {
  CExclusive lock(m_lock);
  return TakeAllLocked();
}

CPacket* CPacketQueue::WaitTakeAll(const volatile LONG& running) {
  CExclusive lock(m_lock);
  while (running && !m_pHead) {
    m_sleeping = true;
    ::SleepConditionVariableSRW(&m_wake, &m_lock, INFINITE, 0);
    m_sleeping = false;
  }
  return running ? TakeAllLocked() : nullptr;
}

void CPacketQueue::Wake() {
  // Taking the lock orders this after a WaitTakeAll that looked at the flag
  // before the caller lowered it: that one is asleep by now and is woken.
  { CExclusive lock(m_lock); }
  ::WakeAllConditionVariable(&m_wake);
}
