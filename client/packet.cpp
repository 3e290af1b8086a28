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

CPacket::CPacket() : m_header{0, 0, 0}, m_pBody(nullptr), m_pFrame(nullptr) {}

CPacket::~CPacket() {
  delete[] m_pFrame;
  m_pFrame = nullptr;
  m_pBody = nullptr;
}

void CPacket::NewFrame() {
  delete[] m_pFrame;
  m_pFrame = nullptr;
  const size_t size = m_header.bodyLength + PACKET_HEADER_SIZE;
  m_pFrame = AllocateRetrying([size] { return new char[size]; });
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
  m_header.bodyLength = static_cast<uint16_t>(length);
  NewFrame();
  std::memcpy(m_pFrame, &m_header, PACKET_HEADER_SIZE);
  if (length) std::memcpy(m_pFrame + PACKET_HEADER_SIZE, data, length);
  m_pBody = m_pFrame + PACKET_HEADER_SIZE;
  return true;
}

bool CPacket::SetFromFrame(const void* frame) {
  if (frame == nullptr) return false;
  std::memcpy(&m_header, frame, PACKET_HEADER_SIZE);
  const bool cut = m_header.bodyLength > PACKET_MAX_BODY;
  if (cut) m_header.bodyLength = PACKET_MAX_BODY;
  NewFrame();
  std::memcpy(m_pFrame, frame, m_header.bodyLength + PACKET_HEADER_SIZE);
  if (cut) std::memcpy(m_pFrame, &m_header.bodyLength, sizeof m_header.bodyLength);
  m_pBody = m_header.bodyLength > 0 ? m_pFrame + PACKET_HEADER_SIZE : nullptr;
  return true;
}
