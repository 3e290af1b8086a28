#include "util/byte_buffer.h"

#include <cstdlib>

void* (*g_byteBufferMalloc)(size_t size) = std::malloc;

namespace {

// A zero-filled block, or null when the heap has none: a block the heap
// cannot give is never asked for again in a loop.
unsigned char* AllocateZeroed(uint32_t size) {
  void* block = g_byteBufferMalloc(size);
  if (block) std::memset(block, 0, size);
  return static_cast<unsigned char*>(block);
}

}  // namespace

// A capacity the heap cannot give falls back to the smallest block; without
// even that, there is no block, as after Free.
CByteBuffer::CByteBuffer(uint32_t capacity)
    : m_pData(nullptr), m_nCapacity(capacity ? capacity : 1), m_pCursor(nullptr) {
  m_pData = AllocateZeroed(m_nCapacity);
  if (!m_pData && m_nCapacity > 1) {
    m_nCapacity = 1;
    m_pData = AllocateZeroed(m_nCapacity);
  }
  m_pCursor = m_pData;
}

CByteBuffer::~CByteBuffer() {
  if (m_pData) std::free(m_pData);
}

void CByteBuffer::Free() {
  std::free(m_pData);
  m_pData = nullptr;
}

bool CByteBuffer::Grow(uint32_t count) {
  const int32_t offset = Offset();
  if (!m_pData || offset < 0) return false;
  // The write must end strictly below the capacity: the capacity doubles
  // until it does, and a growth past 32 bits is refused before any block is
  // taken.
  const uint64_t end = static_cast<uint64_t>(offset) + count;
  uint64_t target = m_nCapacity;
  while (end >= target) target *= 2;
  if (target > UINT32_MAX) return false;
  // One block of the final size, so that a growth the heap cannot give
  // leaves the buffer as it was.
  unsigned char* block = AllocateZeroed(static_cast<uint32_t>(target));
  if (!block) return false;
  std::memcpy(block, m_pData, m_nCapacity);
  m_nCapacity = static_cast<uint32_t>(target);
  std::free(m_pData);
  m_pData = block;
  m_pCursor = At(offset);
  return true;
}

void CByteBuffer::WriteString(const std::string& text) { WriteBytes(text.data(), static_cast<uint32_t>(text.size())); }

void CByteBuffer::WriteBytes(const void* data, uint32_t count) {
  if (!MakeRoom(count)) return;
  if (count) std::memcpy(m_pCursor, data, count);
  m_pCursor += count;
}

std::string CByteBuffer::ReadString(uint32_t count) {
  if (!count || !CanRead(count)) return std::string();
  std::string text(reinterpret_cast<const char*>(m_pCursor), count);
  m_pCursor += count;
  return text;
}

std::string CByteBuffer::ReadRest() {
  const int32_t offset = Offset();
  if (!m_pData || offset < 0 || static_cast<uint32_t>(offset) >= m_nCapacity) return std::string();
  const uint32_t count = m_nCapacity - static_cast<uint32_t>(offset);
  std::string text(reinterpret_cast<const char*>(m_pCursor), count);
  m_pCursor += count;
  return text;
}
