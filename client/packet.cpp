#include "client/packet.h"

#include <cstring>

namespace {

unsigned int FrameClass(const PacketHeader& header) {
  return packet_blocks::ClassOf(header.bodyLength + PACKET_HEADER_SIZE);
}

static_assert(sizeof(packet_blocks::RecycledPacket) <= sizeof(CPacket), "a packet's block holds its recycled form");

}  // namespace

CPacket* CPacket::NewFromFrame(const void* frame, CBlockStash& stash) {
  static_assert(sizeof(CPacket) <= packet_blocks::kGranule, "packet objects are of kObjectClass");
  PacketHeader header;
  std::memcpy(&header, frame, PACKET_HEADER_SIZE);
  const unsigned int frameClass = FrameClass(header);
  CPacket* packet;
  char* copy;
  if (packet_blocks::RecycledPacket* recycled = stash.TakePacket(frameClass)) {
    copy = static_cast<char*>(recycled->frame);
    packet = new (recycled) CPacket;
  } else {
    packet = new (stash) CPacket;
    copy = static_cast<char*>(stash.Allocate(frameClass));
  }
  packet->m_lane = packet_blocks::kReceiveLane;
  packet->m_header = header;
  packet->m_pFrame = copy;
  std::memcpy(copy, frame, header.bodyLength + PACKET_HEADER_SIZE);
  packet->m_pBody = packet->m_header.bodyLength > 0 ? packet->m_pFrame + PACKET_HEADER_SIZE : nullptr;
  return packet;
}

void CPacket::Destroy(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  const packet_blocks::Lane lane = p->m_lane;
  if (lane == packet_blocks::kReceiveLane && p->m_pFrame) {
    char* const frame = p->m_pFrame;
    const unsigned int frameClass = FrameClass(p->m_header);
    p->m_pFrame = nullptr;
    p->~CPacket();
    if (packet_blocks::Recycle(p, frame, frameClass)) return;
    packet_blocks::Free(frame, lane, frameClass);
    packet_blocks::Free(p, lane, packet_blocks::kObjectClass);
    return;
  }
  p->~CPacket();
  packet_blocks::Free(p, lane, packet_blocks::ClassOf(sizeof(CPacket)));
}

void CPacket::DestroyChain(CPacket* first) {
  while (first) {
    CPacket* next = first->m_pNext;
    Destroy(first);
    first = next;
  }
}

CPacket::CPacket()
    : m_header{0, 0, 0}, m_pBody(nullptr), m_pFrame(nullptr), m_lane(packet_blocks::kHostLane), m_pNext(nullptr) {}

CPacket::~CPacket() {
  if (m_pFrame) packet_blocks::Free(m_pFrame, m_lane, FrameClass(m_header));
  m_pFrame = nullptr;
  m_pBody = nullptr;
}

void CPacket::ReplaceFrame(const PacketHeader& header, const void* body) {
  char* frame = static_cast<char*>(packet_blocks::Allocate(packet_blocks::kHostLane, FrameClass(header)));
  std::memcpy(frame, &header, PACKET_HEADER_SIZE);
  if (header.bodyLength) std::memcpy(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
  if (m_pFrame) packet_blocks::Free(m_pFrame, m_lane, FrameClass(m_header));  // only now: `body` may point into it
  m_pFrame = frame;
  m_header = header;
}

bool CPacket::Fill(unsigned short tag, unsigned int length, const void* data) {
  m_header.tag = tag;
  return SetBody(data, length);
}

void CPacket::SetParam(unsigned int value) {
  m_header.param = value;
  if (m_pFrame) std::memcpy(m_pFrame, &m_header, PACKET_HEADER_SIZE);
}

bool CPacket::SetBody(const void* data, unsigned int length) {
  if (length > PACKET_MAX_BODY) return false;
  PacketHeader header = m_header;
  header.bodyLength = static_cast<uint16_t>(length);
  ReplaceFrame(header, data);
  m_pBody = m_pFrame + PACKET_HEADER_SIZE;
  return true;
}

bool CPacket::SetFromFrame(const void* frame) {
  if (frame == nullptr) return false;
  PacketHeader header;
  std::memcpy(&header, frame, PACKET_HEADER_SIZE);
  // The source's header bytes go into the frame as they stand; only a length
  // that had to be cut is rewritten, so frame and header agree.
  if (header.bodyLength > PACKET_MAX_BODY) header.bodyLength = PACKET_MAX_BODY;
  ReplaceFrame(header, static_cast<const char*>(frame) + PACKET_HEADER_SIZE);
  m_pBody = m_header.bodyLength > 0 ? m_pFrame + PACKET_HEADER_SIZE : nullptr;
  return true;
}
