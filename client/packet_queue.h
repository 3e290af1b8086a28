// CPacketQueue: the send side's FIFO, from any number of producers (host
// threads calling Send) to one consumer (the send thread). It owns what it
// holds and destroys it with itself.
//
// The packets are linked through CPacket::m_pNext, so nothing here
// allocates: a queue never fails for lack of memory, whatever it holds.
// Producers push onto a lock-free stack with one compare-and-swap each; the
// consumer takes the whole stack with one exchange and turns it into send
// order, keeping the packets it has taken and not yet used on a list of its
// own. No bound: a consumer that stops taking packets lets the queue grow
// with the producers.
//
// The consumer that finds the queue empty in WaitTakeAll first watches it
// for a moment (kSpinMicroseconds, when the process may run on more than one
// processor), then sleeps on a condition variable under a critical section
// that nothing else uses on the way of a packet: a producer takes it only
// when its push found the stack empty, to wake a consumer that may be
// asleep, and Wake takes it for a stop. client/queue_steps.h names the steps
// of that handshake, at which tests hold the threads.
#pragma once

#include "util/platform.h"

#include "client/packet.h"
#include "korvane.h"
#include "sync/handles.h"

class CPacketQueue {
 public:
  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  void Push(IPacket* packet);  // any thread; never given null
  // The consumer's calls:
  IPacket* Pop();  // the oldest packet, now the caller's, or null (the send thread takes batches)
  // Everything queued as one chain, oldest first, now the caller's; null when empty.
  CPacket* TakeAll();
  // Puts a chain back at the head, ahead of what is queued: packets taken by
  // TakeAll and not used keep their place.
  void PushFront(CPacket* first);
  // Sleeps until packets are queued or `running` is 0, then returns
  // TakeAll() (null once `running` is 0: a stop is seen before packets are).
  CPacket* WaitTakeAll(const volatile LONG& running);

  // Ends a WaitTakeAll in progress, for a stop: the caller has lowered the
  // flag that WaitTakeAll looks at.
  void Wake();

 private:
  friend struct PacketQueueProbe;  // tests: the spin budget and the section's spin count

  // Moves what producers pushed, oldest first, behind m_pOut.
  void TakePushed();
  // Enters m_sleep as a waker (a producer deciding, or a stop) does.
  void EnterAsWaker();
  // Watches for a push for up to kSpinMicroseconds; true once there is one.
  bool Spin(const volatile LONG& running) const;

  // Long enough to cover a host that answers what it just received (a round
  // trip's turn under Wine), short against an idle second.
  static const LONGLONG kSpinMicroseconds = 50;

  CPacket* volatile m_pPushed;  // newest first; producers' side
  CPacket* m_pOut;              // oldest first; the consumer's own
  CCritSec m_sleep;             // guards m_sleeping; held across no wait but the condition's
  CONDITION_VARIABLE m_wake;
  bool m_sleeping;  // the consumer sleeps, or is about to, on m_wake
  LONGLONG m_spinTicks;  // kSpinMicroseconds in performance-counter ticks; 0: no spin (one processor)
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
  friend struct PacketQueueProbe;  // tests: the sections' spin counts

  static void DestroyBatches(Batch* batch);

  CCritSec m_handover;
  Batch* m_pInHead;  // handed over, newer than every outgoing batch
  Batch* m_pInTail;  // meaningful only when m_pInHead is non-null
  CCritSec m_taking;
  Batch* m_pOut;  // oldest first; the first may be partly taken
};
