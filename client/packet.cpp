#include "client/packet.h"

#include <cstring>
#include <new>

namespace {

// Packets and frames are never refused for lack of memory: the allocation is
// tried again until it succeeds.
template <class Allocate>
auto AllocateRetrying(Allocate allocate) -> decltype(allocate()) {
  for (;;) {
    try {
      return allocate();
    } catch (const std::bad_alloc&) {
    }
  }
}

}  // namespace

CPacket* CPacket::New() {
  return AllocateRetrying([] { return new CPacket; });
}

void CPacket::DestroyChain(CPacket* first) {
  while (first) {
    CPacket* next = first->m_pNext;
    delete first;
    first = next;
  }
}

CPacket::CPacket() : m_header{0, 0, 0}, m_pBody(nullptr), m_pFrame(nullptr), m_pNext(nullptr) {}

CPacket::~CPacket() {
  delete[] m_pFrame;
  m_pFrame = nullptr;
  m_pBody = nullptr;
}

void CPacket::ReplaceFrame(const PacketHeader& header, const void* body) {
  const size_t size = header.bodyLength + PACKET_HEADER_SIZE;
  char* frame = AllocateRetrying([size] { return new char[size]; });
  std::memcpy(frame, &header, PACKET_HEADER_SIZE);
  if (header.bodyLength) std::memcpy(frame + PACKET_HEADER_SIZE, body, header.bodyLength);
  delete[] m_pFrame;  // only now: `body` may have pointed into it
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
