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
#pragma once

#include "util/platform.h"

#include "client/packet.h"
#include "korvane.h"
#include "sync/handles.h"

class CArrivalQueue {
 public:
  struct Batch {
    Batch* next;
    unsigned int count;
    unsigned int taken;   // packets[0..taken) are the consumers' already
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
  friend struct ClientTestAccess;  // tests: the sections' spin counts

  static void DestroyBatches(Batch* batch);

  CCritSec m_handover;
  Batch* m_pInHead;  // handed over, newer than every outgoing batch
  Batch* m_pInTail;  // meaningful only when m_pInHead is non-null
  CCritSec m_taking;
  Batch* m_pOut;  // oldest first; the first may be partly taken
};
