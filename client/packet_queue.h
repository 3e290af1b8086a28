// CPacketQueue: the send side's FIFO, from any number of producers (host
// threads calling Send) to one consumer (the send thread). It owns what it
// holds and destroys it with itself.
//
// The packets are linked through CPacket::m_pNext, so nothing here
// allocates: a queue never fails for lack of memory, whatever it holds.
// They are linked in the order they are pushed: a producer makes its packet
// the last one with one compare-and-swap, then links it behind the one
// before, so the consumer follows the links oldest first and takes as many
// as one write holds, touching each packet once, instead of reversing a
// stack of everything pushed meanwhile. The packet pushed last stays in the
// queue until one comes behind it: when the consumer would take it, it
// pushes the queue's own stub node behind it first. A producer that finds
// the stub last knows the consumer had taken everything; the queue was
// empty.
//
// Between a producer's compare-and-swap and its link, a few instructions,
// the packet before is not yet linked to its packet; a consumer that comes
// to that packet waits for the link, yielding its processor. The queue
// itself sets no bound (the send worker counts what it holds and refuses
// more), and it can be closed: once the consumer has closed it, every push
// is refused, so a producer learns that nothing will take its packet any
// more.
//
// The consumer that finds the queue empty in WaitTake first watches it for
// a moment (kSpinMicroseconds, when the process may run on more than one
// processor), then sleeps on a condition variable under a critical section
// that nothing else uses on the way of a packet: a producer takes it only
// when its push found the queue empty, to wake a consumer that may be
// asleep, and Wake takes it for a stop. client/queue_steps.h names the steps
// of that handshake, at which tests hold the threads.
#pragma once

#include "util/platform.h"

#include <atomic>
#include <cstdint>

#include "client/packet.h"
#include "korvane.h"
#include "sync/handles.h"

class CPacketQueue {
 public:
  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Any thread; never given null. False, the packet untouched and still the
  // caller's, once the queue is closed.
  bool Push(IPacket* packet);
  // The consumer's last call: from here on every Push is refused. What was
  // pushed before stays queued until the queue is destroyed.
  void Close();
  bool Closed() const { return m_last.load(std::memory_order_relaxed) == ClosedMark(); }

  // What one take may hold, asked of each packet in turn, oldest first: the
  // take ends before the first packet refused (the first of a take is always
  // taken). The send worker's limit is what one write holds.
  class ITakeLimit {
   public:
    virtual bool Fits(CPacket& packet) = 0;

   protected:
    ~ITakeLimit() = default;
  };

  // The consumer's calls:
  // The oldest packet, now the caller's, or null: for a consumer that takes
  // one at a time (the tests); the send thread takes batches.
  IPacket* Pop();
  // The oldest packets that `limit` lets in, as one chain in order, now the
  // caller's; null when none is queued. *cut: a packet was left for `limit`.
  CPacket* Take(ITakeLimit& limit, bool* cut);
  // Puts a chain back at the head, ahead of what is queued: packets taken and
  // not used keep their place.
  void PushFront(CPacket* first);
  // Sleeps until packets are queued or `running` is 0, then returns
  // Take(limit, cut) (null once `running` is 0: a stop is seen before packets are).
  CPacket* WaitTake(const std::atomic<bool>& running, ITakeLimit& limit, bool* cut);
  // Anything else would bind a temporary copy of the flag, which no stop lowers.
  template <class Flag>
  CPacket* WaitTake(const Flag& running, ITakeLimit& limit, bool* cut) = delete;

  // Ends a WaitTake in progress, for a stop: the caller has lowered the flag
  // that WaitTake looks at.
  void Wake();

 private:
  friend struct ClientTestAccess;  // tests: the spin budget and the section's spin count

  // m_last once the queue is closed: no packet's address.
  static CPacket* ClosedMark() { return reinterpret_cast<CPacket*>(static_cast<uintptr_t>(1)); }
  // The link a producer writes while the consumer may be reading it.
  static CPacket* NextOf(const CPacket* packet) { return __atomic_load_n(&packet->m_pNext, __ATOMIC_ACQUIRE); }
  static void Link(CPacket* before, CPacket* packet) { __atomic_store_n(&before->m_pNext, packet, __ATOMIC_RELEASE); }

  // Makes `packet` the last and returns the one before, which the caller
  // then links to it; null, changing nothing, once the queue is closed.
  CPacket* MakeLast(CPacket* packet);
  // The packet pushed last, or the stub; the closed queue's last one too.
  CPacket* LastPushed() const;
  // The oldest packet not taken, left in the queue; null when there is none
  // or the one after the stub is still being linked.
  CPacket* Oldest();
  // Takes Oldest(), null when it cannot be taken yet: it is the last and a
  // push is being linked behind it.
  CPacket* TakeOldest();
  // Packets are queued, or being linked.
  bool HasPackets() const;
  // Enters m_sleep as a waker (a producer deciding, or a stop) does.
  void EnterAsWaker();
  // Watches for a push for up to kSpinMicroseconds; true once there is one.
  bool Spin(const std::atomic<bool>& running) const;

  // Long enough to cover a host that answers what it just received (a round
  // trip's turn under Wine), short against an idle second.
  static const LONGLONG kSpinMicroseconds = 50;

  // The producers' line, the stub's (which producers link behind) and the
  // consumer's apart: a push does not pull in the line the consumer writes
  // as it takes packets, nor the other way.
  alignas(64) std::atomic<CPacket*> m_last;  // the packet pushed last, or the stub; ClosedMark once closed
  alignas(64) unsigned char m_stubSpace[sizeof(CPacket)];
  alignas(64) CPacket* m_pStub;  // a packet object in m_stubSpace, never a frame's
  CPacket* m_pOldest;            // the oldest packet not taken, or the stub (then the one linked behind it is)
  CPacket* m_pFront;             // packets put back by PushFront, ahead of the rest
  CPacket* m_pLastAtClose;       // what m_last held when Close ran
  CCritSec m_sleep;              // guards m_sleeping; held across no wait but the condition's
  CONDITION_VARIABLE m_wake;
  bool m_sleeping;       // the consumer sleeps, or is about to, on m_wake
  LONGLONG m_spinTicks;  // kSpinMicroseconds in performance-counter ticks; 0: no spin (one processor)
};
