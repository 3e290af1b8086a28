#include "client/packet.h"

#include <cstring>

using packet_blocks::RecycledPacket;

namespace {

unsigned int FrameClass(const PacketHeader& header) {
  return packet_blocks::ClassOf(header.bodyLength + PACKET_HEADER_SIZE);
}

}  // namespace

static_assert(sizeof(CPacket) <= packet_blocks::kGranule, "packet objects are of kObjectClass");

CPacket* CPacket::New() {
  RecycledPacket* recycled = packet_blocks::TakeHostPacket();
  if (!recycled) return new CPacket;
  char* const spare = static_cast<char*>(recycled->frame);
  const unsigned int spareClass = recycled->frameClass;
  CPacket* packet = new (recycled) CPacket;
  packet->m_pSpare = spare;
  packet->m_spareClass = static_cast<unsigned char>(spareClass);
  return packet;
}

CPacket* CPacket::NewFromFrame(const void* frame, CBlockStash& stash) {
  PacketHeader header;
  std::memcpy(&header, frame, PACKET_HEADER_SIZE);
  const unsigned int frameClass = FrameClass(header);
  CPacket* packet;
  char* copy;
  if (RecycledPacket* recycled = stash.TakePacket(frameClass)) {
    copy = static_cast<char*>(recycled->frame);
    packet = new (recycled) CPacket;
  } else {
    packet = new (stash) CPacket;
    copy = static_cast<char*>(stash.Allocate(frameClass));
  }
  std::memcpy(copy, frame, header.bodyLength + PACKET_HEADER_SIZE);
  packet->m_lane = packet_blocks::kReceiveLane;
  packet->m_header = header;
  packet->m_pFrame = copy;
  packet->m_pBody = header.bodyLength > 0 ? copy + PACKET_HEADER_SIZE : nullptr;
  return packet;
}

char* CPacket::TakeFrame(unsigned int* frameClass) {
  char* frame = m_pFrame;
  *frameClass = FrameClass(m_header);
  if (!frame) {
    frame = m_pSpare;
    *frameClass = frame ? m_spareClass : packet_blocks::kNoFrame;
  } else if (m_pSpare) {
    packet_blocks::Free(m_pSpare, m_lane, m_spareClass);
  }
  m_pFrame = m_pSpare = m_pBody = nullptr;
  return frame;
}

void CPacket::Destroy(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  const packet_blocks::Lane lane = p->m_lane;
  unsigned int frameClass;
  char* const frame = p->TakeFrame(&frameClass);
  p->~CPacket();
  if (packet_blocks::Recycle(lane, p, frame, frameClass)) return;
  if (frame) packet_blocks::Free(frame, lane, frameClass);
  packet_blocks::Free(p, lane, packet_blocks::kObjectClass);
}

void CPacket::DestroyChain(CPacket* first) {
  while (first) {
    CPacket* next = first->m_pNext;
    Destroy(first);
    first = next;
  }
}

CPacket::CPacket()
    : m_header{0, 0, 0},
      m_pBody(nullptr),
      m_pFrame(nullptr),
      m_pSpare(nullptr),
      m_spareClass(0),
      m_lane(packet_blocks::kHostLane),
      m_pNext(nullptr) {}

CPacket::~CPacket() {
  unsigned int frameClass;
  if (char* frame = TakeFrame(&frameClass)) packet_blocks::Free(frame, m_lane, frameClass);
}

void CPacket::ReplaceFrame(const PacketHeader& header, const void* body) {
  const unsigned int frameClass = FrameClass(header);
  char* frame;
  if (m_pSpare && m_spareClass == frameClass) {
    frame = m_pSpare;
    m_pSpare = nullptr;
  } else {
    frame = static_cast<char*>(packet_blocks::Allocate(packet_blocks::kHostLane, frameClass));
  }
  std::memcpy(frame, &header, PACKET_HEADER_SIZE);
  if (header.bodyLength) std::memcpy(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
  // Only now: `body` may point into the old frame. A packet keeps one frame.
  unsigned int oldClass;
  if (char* old = TakeFrame(&oldClass)) packet_blocks::Free(old, m_lane, oldClass);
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
