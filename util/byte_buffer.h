// CByteBuffer: a growable, zero-filled block of bytes with one cursor shared by
// writes and reads. Values are packed end to end in little-endian order with
// no alignment, tags, terminators or length prefixes: a message's layout is
// exactly the sequence of writes that built it, and a reader makes the
// matching sequence of reads.
//
// Invariants:
//   - every block is zero-filled when taken, so a byte never written reads 0;
//   - after a write the cursor's offset is strictly below m_nCapacity: a write
//     that would end exactly at the end of the block grows the block first;
//   - growth doubles the capacity until the write fits, in one
//     allocate-zero-copy-release step to the final size, keeping the
//     cursor's offset and the bytes already written;
//   - nothing is ever read or written outside the block. Positions are signed
//     32-bit offsets (SetPosition, GetLength); an operation whose bytes do not
//     lie inside the block is refused and leaves the cursor where it was:
//       read past the end or at a negative position   returns 0 / empty string
//       write at a negative position                  writes nothing
//       write whose growth would pass 32-bit capacity writes nothing, no growth
//       write whose growth the heap cannot give      writes nothing, no growth
//       any read or write after Free                  refused (there is no block)
//
// A block the heap cannot give is never asked for again: a growth then fails
// as above, and a constructor whose capacity cannot be had makes the smallest
// block (1 byte) instead, or none at all (as after Free) when even that
// fails. One thread at a time; no lock.
#pragma once

#include "util/platform.h"

#include <cstdint>
#include <cstring>
#include <string>

// The allocation every block comes from, std::malloc: tests replace it to
// show what the buffer does when the heap has nothing. Not for other use.
extern void* (*g_byteBufferMalloc)(size_t size);

class CByteBuffer {
 public:
  // A capacity of 0 is raised to 1: doubling could never make room in an
  // empty block, so the first write into it would never complete. A capacity
  // the heap cannot give becomes 1 (see above).
  explicit CByteBuffer(uint32_t capacity);
  ~CByteBuffer();
  // The buffer owns its block; a copy would give it back twice.
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;

  // Gives the block back and leaves m_pData null; capacity and cursor keep
  // their values. Afterwards the object may only be destroyed.
  void Free();

  unsigned char* GetData() const { return m_pData; }
  int32_t GetLength() const { return Offset(); }
  uint32_t GetCapacity() const { return m_nCapacity; }
  // Any offset is accepted here; the next read or write decides whether it
  // lies inside the block (a write at or past the end grows the block).
  void SetPosition(int32_t offset) { m_pCursor = At(offset); }
  // Grows the block until `count` more bytes fit after the cursor with one
  // byte to spare. Does nothing at a negative position or when the growth
  // would pass 32-bit capacity.
  void EnsureRoom(uint32_t count) { MakeRoom(count); }

  void WriteInt8(int8_t value) { Write(value); }
  void WriteInt16(int16_t value) { Write(value); }
  void WriteInt32(int32_t value) { Write(value); }
  void WriteUInt8(uint8_t value) { Write(value); }
  void WriteUInt16(uint16_t value) { Write(value); }
  void WriteUInt32(uint32_t value) { Write(value); }
  void WriteInt64(int64_t value) { Write(value); }  // read back by ReadInt64 or ReadUInt64
  void WriteFloat(float value) { Write(value); }    // IEEE bit pattern
  void WriteDouble(double value) { Write(value); }  // IEEE bit pattern
  // The string's bytes, embedded zeros included; no terminator, no length.
  void WriteString(const std::string& text);
  void WriteBytes(const void* data, uint32_t count);

  int8_t ReadInt8() { return Read<int8_t>(); }
  uint8_t ReadUInt8() { return Read<uint8_t>(); }
  int16_t ReadInt16() { return Read<int16_t>(); }
  uint16_t ReadUInt16() { return Read<uint16_t>(); }
  int32_t ReadInt32() { return Read<int32_t>(); }
  uint32_t ReadUInt32() { return Read<uint32_t>(); }
  int64_t ReadInt64() { return Read<int64_t>(); }
  uint64_t ReadUInt64() { return Read<uint64_t>(); }
  float ReadFloat() { return Read<float>(); }
  double ReadDouble() { return Read<double>(); }
  // Exactly `count` bytes, zeros included; empty (cursor unmoved) when they
  // do not all lie inside the block.
  std::string ReadString(uint32_t count);
  // From the cursor to the end of the block, unused zero bytes included; the
  // cursor then stands at the end. Empty (cursor unmoved) at a negative
  // position or past the end.
  std::string ReadRest();

 private:
  template <size_t N>
  struct Bits;
  template <typename T>
  void Write(T value);
  template <typename T>
  T Read();

  // The cursor is m_pData plus a signed 32-bit offset. The arithmetic goes
  // through integers so that an offset outside the block (allowed by
  // SetPosition) never forms an out-of-range pointer expression.
  unsigned char* At(int32_t offset) const {
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(m_pData) + static_cast<uintptr_t>(offset));
  }
  int32_t Offset() const {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(m_pCursor) - reinterpret_cast<uintptr_t>(m_pData));
  }
  // True when `count` bytes at the cursor lie inside the block.
  bool CanRead(uint32_t count) const {
    const int32_t offset = Offset();
    return m_pData && offset >= 0 && static_cast<uint64_t>(offset) + count <= m_nCapacity;
  }
  // True when the block has room for `count` bytes at the cursor (growing it
  // if needed); false, changing nothing, when the write must be refused.
  bool MakeRoom(uint32_t count) {
    const int32_t offset = Offset();
    if (m_pData && offset >= 0 && static_cast<uint64_t>(offset) + count < m_nCapacity) return true;
    return Grow(count);
  }
  bool Grow(uint32_t count);

  unsigned char* m_pData;  // malloc'd, zero-filled; null after Free
  uint32_t m_nCapacity;    // bytes in the block
  unsigned char* m_pCursor;
};

template <>
struct CByteBuffer::Bits<1> {
  using Type = uint8_t;
};
template <>
struct CByteBuffer::Bits<2> {
  using Type = uint16_t;
};
template <>
struct CByteBuffer::Bits<4> {
  using Type = uint32_t;
};
template <>
struct CByteBuffer::Bits<8> {
  using Type = uint64_t;
};
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double");

// Integers are stored lowest-order byte first; floats and doubles as the same
// little-endian store of their bit patterns.
template <typename T>
inline void CByteBuffer::Write(T value) {
  using U = typename Bits<sizeof(T)>::Type;
  U bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (!MakeRoom(sizeof bits)) return;
  for (size_t i = 0; i < sizeof bits; ++i) m_pCursor[i] = static_cast<unsigned char>(bits >> (8 * i));
  m_pCursor += sizeof bits;
}

template <typename T>
inline T CByteBuffer::Read() {
  using U = typename Bits<sizeof(T)>::Type;
  T value = T();
  if (!CanRead(sizeof(U))) return value;
  U bits = 0;
  for (size_t i = 0; i < sizeof bits; ++i)
    bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(m_pCursor[i]) << (8 * i)));
  m_pCursor += sizeof bits;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
