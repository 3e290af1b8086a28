/*
 * Makes, refills and destroys packets, each an object block plus at most one block holding a whole
 * wire frame. New gives a host thread an empty packet that gets its frame later, through SetBody
 * or SetFromFrame, which both build it in ReplaceFrame; NewFromFrame copies a received frame at
 * once. A frame's size class is not stored but worked out from m_header, so the header has to
 * describe the old frame until that frame has been let go.
 */
#include "client/packet.h"

#include <cstring>

using packet_blocks::Block;
using packet_blocks::RecycledPacket;

static_assert(packet_blocks::ClassOf(sizeof(CPacket)) == packet_blocks::kObjectClass,
              "packet objects are of kObjectClass");

CPacket* CPacket::New() {
  RecycledPacket* recycled = packet_blocks::TakeHostPacket();
  if (!recycled) return new CPacket;
  // Read before the constructor runs: the new object is built over the memory that holds this
  // record.
  const Block spare = recycled->frame;
  CPacket* packet = new (recycled) CPacket;
  packet->m_spare = spare;
  return packet;
}

CPacket* CPacket::NewFromFrame(const void* frame, CBlockStash& stash) {
  const PacketHeader header = DecodeFrameHeader(frame);
  const unsigned int frameClass = FrameClass(header);
  CPacket* packet;
  char* copy;
  if (RecycledPacket* recycled = stash.TakePacket(frameClass)) {
    copy = recycled->frame.data;
    packet = new (recycled) CPacket;
  } else {
    packet = new (stash) CPacket;
    copy = stash.Allocate(frameClass).data;
  }
  std::memcpy(copy, frame, header.bodyLength + PACKET_HEADER_SIZE);
  // The constructor chose the host lane; this sends both blocks back to the receive lane, where
  // they came from.
  packet->m_lane = packet_blocks::kReceiveLane;
  packet->m_header = header;
  packet->m_pFrame = copy;
  packet->m_noBody = header.bodyLength == 0;
  return packet;
}

Block CPacket::TakeFrame() {
  Block frame = FrameBlock();
  if (!frame.data)
    frame = m_spare;
  else if (m_spare.data)
    packet_blocks::Free(m_spare, m_lane);
  m_pFrame = nullptr;
  m_spare = Block{};
  return frame;
}

void CPacket::Destroy(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  // The lane and the frame are taken out while the object is alive. With the frame gone the
  // destructor frees nothing, and Recycle can write its record over the dead object.
  const packet_blocks::Lane lane = p->m_lane;
  const Block frame = p->TakeFrame();
  p->~CPacket();
  if (packet_blocks::Recycle(lane, p, frame)) return;
  if (frame.data) packet_blocks::Free(frame, lane);
  packet_blocks::Free(ObjectBlock(p), lane);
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
      m_pFrame(nullptr),
      m_spare{},
      m_lane(packet_blocks::kHostLane),
      m_noBody(false),
      m_pNext(nullptr) {}

CPacket::~CPacket() {
  if (const Block frame = TakeFrame(); frame.data) packet_blocks::Free(frame, m_lane);
}

void CPacket::ReplaceFrame(const PacketHeader& header, const void* body) {
  const unsigned int frameClass = FrameClass(header);
  char* frame;
  // The class must match exactly, as it is later recomputed from the header: a 24-byte body makes
  // 32 bytes, class 0, a 25-byte one 33 bytes, class 1.
  if (m_spare.data && m_spare.sizeClass == frameClass) {
    frame = m_spare.data;
    m_spare = Block{};
  } else {
    frame = packet_blocks::Allocate(packet_blocks::kHostLane, frameClass).data;
  }
  EncodeFrameHeader(header, frame);
  if (header.bodyLength) std::memcpy(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
  // Only now: `body` may point into the old frame. A packet keeps one frame.
  if (const Block old = TakeFrame(); old.data) packet_blocks::Free(old, m_lane);
  m_pFrame = frame;
  m_header = header;
}

bool CPacket::Fill(unsigned short tag, unsigned int length, const void* data) {
  m_header.tag = tag;
  return SetBody(data, length);
}

void CPacket::SetParam(unsigned int value) {
  m_header.param = value;
  // Without a frame the value waits in m_header, and SetBody carries it into the frame it builds.
  if (m_pFrame) EncodeFrameHeader(m_header, m_pFrame);
}

bool CPacket::SetBody(const void* data, unsigned int length) {
  if (length > PACKET_MAX_BODY) return false;
  // Changed in a copy, since TakeFrame still needs the old length to class the old block.
  PacketHeader header = m_header;
  header.bodyLength = static_cast<uint16_t>(length);
  ReplaceFrame(header, data);
  m_noBody = false;
  return true;
}

bool CPacket::SetFromFrame(const void* frame) {
  if (frame == nullptr) return false;
  PacketHeader header = DecodeFrameHeader(frame);
  // The source's header bytes go into the frame as they stand; only a length
  // that had to be cut is rewritten, so frame and header agree.
  if (header.bodyLength > PACKET_MAX_BODY) header.bodyLength = PACKET_MAX_BODY;
  ReplaceFrame(header, static_cast<const char*>(frame) + PACKET_HEADER_SIZE);
  m_noBody = m_header.bodyLength == 0;
  return true;
}
