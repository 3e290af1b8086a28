#include "util/byte_buffer.h"

#include <cstdlib>

namespace {

// Blocks are never refused for lack of memory: a null is asked again for the
// same size, without pause and without limit.
unsigned char* AllocateZeroed(uint32_t size) {
  void* block = nullptr;
  while (!(block = std::malloc(size))) {
  }
  std::memset(block, 0, size);
  return static_cast<unsigned char*>(block);
}

}  // namespace

CByteBuffer::CByteBuffer(uint32_t capacity)
    : m_pData(nullptr), m_nCapacity(capacity ? capacity : 1), m_pCursor(nullptr) {
  m_pData = AllocateZeroed(m_nCapacity);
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
  // The write must end strictly below the capacity. The final size is worked
  // out first only to refuse a growth past 32 bits before any block is taken;
  // the growth itself is one doubling step at a time.
  const uint64_t end = static_cast<uint64_t>(offset) + count;
  uint64_t target = m_nCapacity;
  while (end >= target) target *= 2;
  if (target > UINT32_MAX) return false;
  while (end >= m_nCapacity) {
    unsigned char* block = AllocateZeroed(m_nCapacity * 2);
    std::memcpy(block, m_pData, m_nCapacity);
    m_nCapacity *= 2;
    std::free(m_pData);
    m_pData = block;
  }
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
