// CPacketQueue: the FIFO that hands packets from one thread to another. It
// owns what it holds and destroys it with itself.
//
// The packets are linked through CPacket::m_pNext, so neither an append nor a
// removal allocates: a queue never fails for lack of memory, whatever it
// holds. The lock (a critical section with a spin count of 4000: the other
// side leaves it within a few instructions) is held for one append, one
// removal or one hand-over of a whole chain, never across a wait. No bound: a consumer that stops taking packets lets the queue grow
// with the producer.
//
// The consumer that wants to sleep until packets come (the send thread) uses
// WaitTakeAll; a producer's Push wakes it only when the queue goes from empty
// to non-empty while it sleeps, and Wake ends the sleep for a stop. The
// condition variable costs no kernel call while nobody sleeps.
#pragma once

#include "util/platform.h"

#include "sync/handles.h"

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

  CCritSec m_lock;
  CONDITION_VARIABLE m_wake;
  CPacket* m_pHead;  // oldest
  CPacket* m_pTail;  // newest; meaningful only when m_pHead is non-null
  bool m_sleeping;   // a WaitTakeAll sleeps on m_wake
};

// CArrivalQueue: the receive side's FIFO, with one producer (the receive
// thread), which hands over a batch of packets per read, and any number of
// consumers (host threads calling GetPacket), which take one packet at a
// time. It owns what it holds and destroys it with itself.
//
// A batch is an array of packet pointers in arrival order, so that a
// consumer taking packets one after the other can ask for the packets it
// will take next while it takes this one: they were written by the receive
// thread and are not yet in the consumer's cache. Batches handed over wait on
// the incoming list; consumers take from the outgoing list and move the whole
// incoming list over, under both locks, only when the outgoing one is empty,
// so producer and consumers meet once per batch at most, not once per packet.
// Lock order: m_taking before m_handover; neither is held across a wait.
class CArrivalQueue {
 public:
  struct Batch {
    Batch* next;
    unsigned int count;
    unsigned int taken;  // packets[0..taken) are the consumers' already
    CPacket* packets[1];  // `count` of them
  };

  CArrivalQueue();
  ~CArrivalQueue();
  CArrivalQueue(const CArrivalQueue&) = delete;
  CArrivalQueue& operator=(const CArrivalQueue&) = delete;

  // A batch for `count` packets (at least 1), the producer's to fill and
  // Push; the allocation is retried until memory comes free.
  static Batch* NewBatch(unsigned int count);
  void Push(Batch* batch);  // producer only; the batch is the queue's from here
  IPacket* Pop();           // the oldest packet, now the caller's, or null

 private:
  static void DestroyBatches(Batch* batch);

  CCritSec m_handover;
  Batch* m_pInHead;  // handed over, newer than every outgoing batch
  Batch* m_pInTail;  // meaningful only when m_pInHead is non-null
  CCritSec m_taking;
  Batch* m_pOut;  // oldest first; the first may be partly taken
};
