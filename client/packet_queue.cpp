#include "client/packet_queue.h"

#include "client/packet.h"

CPacketQueue::CPacketQueue() {
  // Both sides release the lock within a few instructions: spin before sleeping.
  m_cs.Init(4000);
}

CPacketQueue::~CPacketQueue() {
  while (IPacket* packet = Pop()) CPacket::Destroy(packet);
}

void CPacketQueue::Push(IPacket* packet) {
  CCritSecLock lock(m_cs);
  m_items.push_back(packet);
}

IPacket* CPacketQueue::Pop() {
  CCritSecLock lock(m_cs);
  if (m_items.empty()) return nullptr;
  IPacket* packet = m_items.front();
  m_items.pop_front();
  return packet;
}
