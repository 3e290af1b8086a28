// CPacketQueue: the FIFO that hands packets from one thread to another. It
// owns what it holds and destroys it with itself.
//
// The packets are linked through CPacket::m_pNext, so neither an append nor a
// removal allocates: a queue never fails for lack of memory, whatever it
// holds. The lock (a slim reader/writer lock, taken exclusively) is held for
// one append, one removal or one hand-over of a whole chain, never across a
// wait. No bound: a consumer that stops taking packets lets the queue grow
// with the producer.
//
// The consumer that wants to sleep until packets come (the send thread) uses
// WaitTakeAll; a producer's Push wakes it only when the queue goes from empty
// to non-empty while it sleeps, and Wake ends the sleep for a stop. The
// condition variable costs no kernel call while nobody sleeps.
#pragma once

#include "util/platform.h"

#include "client/packet.h"
#include "korvane.h"

class CPacketQueue {
 public:
  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  void Push(IPacket* packet);  // never given null; wakes a sleeping WaitTakeAll
  // Appends the chain first..last (linked through m_pNext, last's link null)
  // in order, under one lock.
  void PushChain(CPacket* first, CPacket* last);
  // Puts a chain back at the head, ahead of what is queued: packets taken by
  // TakeAll and not used keep their place.
  void PushFront(CPacket* first);
  IPacket* Pop();  // the oldest packet, now the caller's, or null
  // Everything queued as one chain, oldest first, now the caller's; null when empty.
  CPacket* TakeAll();

  // Sleeps until the queue holds packets or `running` is 0, then returns
  // TakeAll() (null once `running` is 0: a stop is seen before packets are).
  CPacket* WaitTakeAll(const volatile LONG& running);
  // Ends a WaitTakeAll in progress, for a stop: the caller has lowered the
  // flag that WaitTakeAll looks at.
  void Wake();

 private:
  CPacket* TakeAllLocked();

  SRWLOCK m_lock;
  CONDITION_VARIABLE m_wake;
  CPacket* m_pHead;  // oldest
  CPacket* m_pTail;  // newest; meaningful only when m_pHead is non-null
  bool m_sleeping;   // a WaitTakeAll sleeps on m_wake
};
