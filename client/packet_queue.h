// CPacketQueue: the FIFO that hands packets from one thread to another. It
// owns what it holds and destroys it with itself. Its lock is held for one
// append or one removal only; nothing ever waits on the queue itself (the send
// worker's semaphore and the host's event do the waiting). No bound: a
// consumer that stops taking packets lets the queue grow with the producer.
#pragma once

#include "sync/handles.h"

#include <deque>

#include "korvane.h"

class CPacketQueue {
 public:
  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  void Push(IPacket* packet);  // never given null
  IPacket* Pop();              // the oldest packet, now the caller's, or null

 private:
  CCritSec m_cs;
  std::deque<IPacket*> m_items;
};
