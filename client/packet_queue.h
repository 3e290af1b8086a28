// CPacketQueue: the send side's FIFO, from any number of producers (host
// threads calling Send) to one consumer (the send thread). It owns what it
// holds and destroys it with itself.
//
// The packets are linked through CPacket::m_pNext, so nothing here
// allocates: a queue never fails for lack of memory, whatever it holds.
// Producers push onto a lock-free stack with one compare-and-swap each; the
// consumer takes the whole stack with one exchange and turns it into send
// order, keeping the packets it has taken and not yet used on a list of its
// own. The queue itself sets no bound (the send worker counts what it holds
// and refuses more), and it can be closed: once the consumer has closed it,
// every push is refused, so a producer learns that nothing will take its
// packet any more.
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
  bool Closed() const { return m_pushed.load(std::memory_order_relaxed) == ClosedMark(); }
  // The consumer's calls:
  // The oldest packet, now the caller's, or null: for a consumer that takes
  // one at a time (the tests); the send thread takes batches.
  IPacket* Pop();
  // Everything queued as one chain, oldest first, now the caller's; null when empty.
  CPacket* TakeAll();
  // Puts a chain back at the head, ahead of what is queued: packets taken by
  // TakeAll and not used keep their place.
  void PushFront(CPacket* first);
  // Sleeps until packets are queued or `running` is 0, then returns
  // TakeAll() (null once `running` is 0: a stop is seen before packets are).
  CPacket* WaitTakeAll(const std::atomic<bool>& running);
  // Anything else would bind a temporary copy of the flag, which no stop lowers.
  template <class Flag>
  CPacket* WaitTakeAll(const Flag& running) = delete;

  // Ends a WaitTakeAll in progress, for a stop: the caller has lowered the
  // flag that WaitTakeAll looks at.
  void Wake();

 private:
  friend struct ClientTestAccess;  // tests: the spin budget and the section's spin count

  // m_pushed once the queue is closed: no packet's address.
  static CPacket* ClosedMark() { return reinterpret_cast<CPacket*>(static_cast<uintptr_t>(1)); }
  // Moves what producers pushed, oldest first, behind m_pOut.
  void TakePushed();
  // Puts a chain taken off m_pushed (newest first) behind m_pOut, oldest first.
  void Append(CPacket* newest);
  // Enters m_sleep as a waker (a producer deciding, or a stop) does.
  void EnterAsWaker();
  // Watches for a push for up to kSpinMicroseconds; true once there is one.
  bool Spin(const std::atomic<bool>& running) const;

  // Long enough to cover a host that answers what it just received (a round
  // trip's turn under Wine), short against an idle second.
  static const LONGLONG kSpinMicroseconds = 50;

  // The producers' line and the consumer's apart: a push does not pull in
  // the line the consumer writes as it takes packets, nor the other way.
  alignas(64) std::atomic<CPacket*> m_pushed;  // newest first; producers' side
  alignas(64) CPacket* m_pOut;                 // oldest first; the consumer's own
  CCritSec m_sleep;                // guards m_sleeping; held across no wait but the condition's
  CONDITION_VARIABLE m_wake;
  bool m_sleeping;       // the consumer sleeps, or is about to, on m_wake
  LONGLONG m_spinTicks;  // kSpinMicroseconds in performance-counter ticks; 0: no spin (one processor)
};
