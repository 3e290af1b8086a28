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
//
// What waits is bounded. Each batch counts its frames plus
// KORVANE_PACKET_COST bytes a packet, from its Push until its last packet is
// taken; the producer, seeing more than KORVANE_RECV_QUEUE_LIMIT counted
// after a Push, calls WaitForRoom and posts no further read until consumers
// have taken the count down to KORVANE_RECV_RESUME_MARK. The gap between the
// two marks keeps the producer from pausing and resuming at every batch.
// Pausing and resuming meet in the Dekker pattern of m_waitingBytes and
// m_paused (each side writes its own, then reads the other's, in one total
// order), so a resume is never lost: either the producer sees the count
// already down, or the consumer that brought it down sees the flag up and
// sets m_resume.
#pragma once

#include "util/platform.h"

#include <atomic>

#include "client/packet.h"
#include "korvane.h"
#include "sync/handles.h"

class CArrivalQueue {
 public:
  struct Batch {
    Batch* next;
    unsigned int count;
    unsigned int taken;   // packets[0..taken) are the consumers' already
    size_t bytes;         // what the batch counts against KORVANE_RECV_QUEUE_LIMIT
    CPacket* packets[1];  // `count` of them
  };

  CArrivalQueue();
  ~CArrivalQueue();
  CArrivalQueue(const CArrivalQueue&) = delete;
  CArrivalQueue& operator=(const CArrivalQueue&) = delete;

  bool Create();  // the resume event; before the producer runs

  // A batch for `count` packets (at least 1), the producer's to fill and
  // Push; the allocation is tried again after each pause of a
  // packet_blocks::CRetryWait, and null only when `stop` was set first.
  static Batch* NewBatch(unsigned int count, HANDLE stop);
  // Destroys a batch that was never pushed, with the `count` packets in it.
  static void Discard(Batch* batch);
  void Push(Batch* batch);  // producer only; the batch is the queue's from here
  // Producer only, after a Push: returns at once while the count is within
  // KORVANE_RECV_QUEUE_LIMIT; above it, waits until consumers have taken it
  // down to KORVANE_RECV_RESUME_MARK (true) or `stop` is set (false).
  bool WaitForRoom(HANDLE stop);
  // The oldest packet, now the caller's (state kHost), or null.
  IPacket* Pop();

 private:
  friend struct ClientTestAccess;  // tests: the sections' spin counts, the bytes counted, the pause

  static void DestroyBatches(Batch* batch);
  // A consumer's part once it has taken a batch's last packet.
  void Taken(size_t bytes);

  CCritSec m_handover;
  Batch* m_pInHead;  // handed over, newer than every outgoing batch
  Batch* m_pInTail;  // meaningful only when m_pInHead is non-null
  CCritSec m_taking;
  Batch* m_pOut;                       // oldest first; the first may be partly taken
  std::atomic<size_t> m_waitingBytes;  // counted for every batch pushed and not wholly taken
  std::atomic<bool> m_paused;          // the producer waits on m_resume, or is about to
  CEventHandle m_resume;               // auto-reset: set by the consumer that takes m_paused down
};
