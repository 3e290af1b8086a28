#include "client/packet.h"

#include <cstring>
#include <new>

using packet_blocks::Block;
using packet_blocks::RecycledPacket;

static_assert(packet_blocks::ClassOf(sizeof(CPacket)) == packet_blocks::kObjectClass,
              "packet objects are of kObjectClass");
static_assert(packet_blocks::ClassOf(sizeof(CPacket) + packet_blocks::kInlineFrameBytes) ==
                  packet_blocks::kHostPacketClass,
              "a host packet's block holds its object and a small frame");

CPacket* CPacket::New() {
  if (RecycledPacket* recycled = packet_blocks::TakeHostPacket()) {
    const Block spare = recycled->frame;
    CPacket* packet = new (static_cast<void*>(recycled)) CPacket;
    packet->m_spare = spare;
    return packet;
  }
  packet_blocks::CRetryWait wait(nullptr);
  Block block;
  while (!(block = packet_blocks::Allocate(packet_blocks::kHostLane, packet_blocks::kHostPacketClass)).data)
    wait.Wait();
  return new (static_cast<void*>(block.data)) CPacket;
}

CPacket* CPacket::NewFromFrame(const void* frame, CBlockStash& stash) {
  const PacketHeader header = DecodeFrameHeader(frame);
  const unsigned int frameClass = FrameClass(header);
  CPacket* packet;
  char* copy;
  if (RecycledPacket* recycled = stash.TakePacket(frameClass)) {
    copy = recycled->frame.data;
    packet = new (static_cast<void*>(recycled)) CPacket;
  } else {
    const Block object = stash.Allocate(packet_blocks::kObjectClass);
    if (!object.data) return nullptr;
    const Block frameBlock = stash.Allocate(frameClass);
    if (!frameBlock.data) {
      packet_blocks::Free(object, packet_blocks::kReceiveLane);
      return nullptr;
    }
    packet = new (static_cast<void*>(object.data)) CPacket;
    copy = frameBlock.data;
  }
  std::memcpy(copy, frame, header.bodyLength + PACKET_HEADER_SIZE);
  packet->m_lane = packet_blocks::kReceiveLane;
  packet->m_header = header;
  packet->m_pFrame = copy;
  packet->m_noBody = header.bodyLength == 0;
  packet->m_state.store(State::kQueued, std::memory_order_relaxed);  // the arrival queue's until GetPacket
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
  p->m_state.store(State::kFree, std::memory_order_relaxed);
  FreeBlocks(p);
}

bool CPacket::ReleaseFromHost(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  State found;
  if (!p->TakeFromHost(State::kFree, &found)) return false;
  FreeBlocks(p);
  return true;
}

// The object is not destroyed as C++ sees it: once its frame is taken it
// owns nothing, and its block keeps the kFree state for as long as the
// library holds the block.
void CPacket::FreeBlocks(CPacket* p) {
  const packet_blocks::Lane lane = p->m_lane;
  const Block frame = p->TakeFrame();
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
      m_state(State::kHost),
      m_pNext(nullptr) {}

bool CPacket::ReplaceFrame(const PacketHeader& header, const void* body) {
  const Block old = FrameBlock();
  char* frame;
  if (HasInlineRoom() && header.bodyLength + PACKET_HEADER_SIZE <= packet_blocks::kInlineFrameBytes) {
    frame = InlineFrame();
    // `body` may lie anywhere in the old frame, this very room included: it
    // is moved before the header is written over the room's start.
    if (header.bodyLength) std::memmove(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
    EncodeFrameHeader(header, frame);
  } else {
    const unsigned int frameClass = FrameClass(header);
    if (m_spare.data && m_spare.sizeClass == frameClass) {
      frame = m_spare.data;
      m_spare = Block{};
    } else {
      frame = packet_blocks::Allocate(packet_blocks::kHostLane, frameClass).data;
      if (!frame) return false;
    }
    EncodeFrameHeader(header, frame);
    if (header.bodyLength) std::memcpy(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
  }
  // Only now: `body` may point into the old frame. A packet keeps one frame,
  // and no spare once filled.
  if (old.data) packet_blocks::Free(old, m_lane);
  if (m_spare.data) packet_blocks::Free(m_spare, m_lane);
  m_spare = Block{};
  m_pFrame = frame;
  m_header = header;
  return true;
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
  if (length > PACKET_MAX_BODY || (length > 0 && !data)) return false;
  PacketHeader header = m_header;
  header.bodyLength = static_cast<uint16_t>(length);
  if (!ReplaceFrame(header, data)) return false;
  m_noBody = false;
  return true;
}

bool CPacket::SetFromFrame(const void* frame) {
  if (frame == nullptr) return false;
  PacketHeader header = DecodeFrameHeader(frame);
  // The source's header bytes go into the frame as they stand; only a length
  // that had to be cut is rewritten, so frame and header agree.
  if (header.bodyLength > PACKET_MAX_BODY) header.bodyLength = PACKET_MAX_BODY;
  if (!ReplaceFrame(header, static_cast<const char*>(frame) + PACKET_HEADER_SIZE)) return false;
  m_noBody = m_header.bodyLength == 0;
  return true;
}
