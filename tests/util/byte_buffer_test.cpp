/*
 * Exercises CByteBuffer, a block of bytes with a single cursor that reads and writes share. A test
 * writes values, moves the cursor back with SetPosition and reads them again, or compares the
 * whole block with expected bytes. GetLength reports the cursor, so it falls after a rewind and is
 * no record of how much was written. Writes must end below the capacity, otherwise the block
 * doubles, while reads may end exactly at it. Refused operations are checked by what stays the
 * same: cursor, capacity, block address and contents. The heap tests replace the allocation hook
 * g_byteBufferMalloc to make growth fail on demand.
 */
#include "util/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/scoped_override.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the full capacity, not just the bytes up to the cursor, so stray writes and the zero fill
// are compared too. Must not be called after Free, which leaves a null pointer beside an unchanged
// capacity.
Bytes Block(const CByteBuffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetCapacity()); }

// Values run 1, 2, 3 and so on, so up to 255 bytes none is zero and written data stands apart from
// the zero fill.
Bytes Counting(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  return bytes;
}

// Growth: a buffer of `capacity` holding `before` written bytes takes a
// further write of `count` bytes.
struct GrowthCase {
  const char* name;
  uint32_t capacity;
  // Stays below `capacity` in each row, so the first write never grows the block and any growth
  // belongs to the second.
  uint32_t before;
  uint32_t count;
  // The starting capacity doubled zero or more times. Growth does not round to a power of two: 3
  // becomes 6, then 12.
  uint32_t expectedCapacity;
};

// The comparison is strict: a write ending exactly at the capacity still doubles it. For 2 + 5 in
// 3, the end is 7, so 3 and 6 are too small and 12 is taken.
TEST(ByteBuffer, GrowsByDoublingUntilTheWriteEndsBelowTheCapacity) {
  const GrowthCase cases[] = {
      {"7 + 1 in 8 is not below 8", 8, 7, 1, 16},
      {"7 in 8 fits with one byte to spare", 8, 0, 7, 8},
      {"4 into a fresh 4", 4, 0, 4, 8},
      {"100 into 8: 16, 32, 64, 128", 8, 0, 100, 128},
      {"64 + 64 in 128 reaches 256", 128, 64, 64, 256},
      {"odd capacity doubles as is", 3, 2, 5, 12},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    CByteBuffer buffer(c.capacity);
    const Bytes first = Counting(c.before);
    const Bytes second(c.count, 0xAB);
    // With `before` at 0 this is a write of no bytes, where the empty vector's pointer may be
    // null; the cursor must stay at 0.
    buffer.WriteBytes(first.data(), c.before);
    buffer.WriteBytes(second.data(), c.count);

    EXPECT_EQ(c.expectedCapacity, buffer.GetCapacity());
    EXPECT_EQ(static_cast<int32_t>(c.before + c.count), buffer.GetLength());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.resize(c.expectedCapacity, 0);  // never-written bytes read as zero
    EXPECT_EQ(expected, Block(buffer));
  }
}

// Both growths happen with the cursor away from 0, and the values are picked so that their
// little-endian bytes read 1 to 8 in order. A byte lost or shifted by a move to a larger block
// would break the sequence.
TEST(ByteBuffer, GrowthKeepsTheCursorOffsetAndTheWrittenBytes) {
  CByteBuffer buffer(4);
  buffer.WriteUInt16(0x0201);
  buffer.WriteUInt8(3);
  buffer.WriteUInt32(0x07060504);  // 3 + 4 is not below 4: grows to 8
  EXPECT_EQ(8u, buffer.GetCapacity());
  EXPECT_EQ(7, buffer.GetLength());
  buffer.WriteUInt8(8);  // 7 + 1 is not below 8: grows to 16
  EXPECT_EQ(16u, buffer.GetCapacity());
  EXPECT_EQ(8, buffer.GetLength());
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}), Block(buffer));
}

TEST(ByteBuffer, WritePastTheEndGrowsUntilItFitsAndLeavesZerosBefore) {
  CByteBuffer buffer(8);
  buffer.WriteUInt8(0x11);
  // The cursor may be set beyond the capacity; nothing grows until the write. That write ends at
  // 21, so 8 doubles to 16 and then 32.
  buffer.SetPosition(20);
  buffer.WriteUInt8(0x22);
  ASSERT_EQ(32u, buffer.GetCapacity());
  EXPECT_EQ(21, buffer.GetLength());
  Bytes expected(32, 0);
  expected[0] = 0x11;
  expected[20] = 0x22;
  EXPECT_EQ(expected, Block(buffer));
}

TEST(ByteBuffer, RewindingOverwritesInPlace) {
  CByteBuffer buffer(16);
  buffer.WriteUInt32(0xFFFFFFFF);
  buffer.SetPosition(1);
  buffer.WriteUInt16(0);
  // The cursor went back to 1 and advanced by 2. The four bytes written earlier do not count,
  // though the last of them is still in the block.
  EXPECT_EQ(3, buffer.GetLength());
  buffer.SetPosition(0);
  EXPECT_EQ(0xFF0000FFu, buffer.ReadUInt32());
}

struct LayoutCase {
  const char* name;
  std::function<void(CByteBuffer&)> write;
  // Just the bytes written; the test pads them with zeros to the full block, so a write that
  // spills over its own width is caught.
  Bytes expected;
};

TEST(ByteBuffer, EachWriteStoresItsLittleEndianBytes) {
  const LayoutCase cases[] = {
      {"Int8 -1", [](CByteBuffer& b) { b.WriteInt8(-1); }, {0xFF}},
      {"UInt8 200", [](CByteBuffer& b) { b.WriteUInt8(200); }, {0xC8}},
      {"Int16 258", [](CByteBuffer& b) { b.WriteInt16(258); }, {0x02, 0x01}},
      {"Int16 -2", [](CByteBuffer& b) { b.WriteInt16(-2); }, {0xFE, 0xFF}},
      {"UInt16 0xFEDC", [](CByteBuffer& b) { b.WriteUInt16(0xFEDC); }, {0xDC, 0xFE}},
      {"Int32 258", [](CByteBuffer& b) { b.WriteInt32(258); }, {0x02, 0x01, 0x00, 0x00}},
      {"UInt32 0x89ABCDEF", [](CByteBuffer& b) { b.WriteUInt32(0x89ABCDEF); }, {0xEF, 0xCD, 0xAB, 0x89}},
      {"Int64 2^32 + 2",
       [](CByteBuffer& b) { b.WriteInt64((int64_t(1) << 32) + 2); },
       {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"Int64 -2", [](CByteBuffer& b) { b.WriteInt64(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Float 1.0", [](CByteBuffer& b) { b.WriteFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"Float -2.5", [](CByteBuffer& b) { b.WriteFloat(-2.5f); }, {0x00, 0x00, 0x20, 0xC0}},
      {"Double 1.0", [](CByteBuffer& b) { b.WriteDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"Double 0.1", [](CByteBuffer& b) { b.WriteDouble(0.1); }, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
      {"String with a zero byte", [](CByteBuffer& b) { b.WriteString(std::string("a\0b", 3)); }, {'a', 0, 'b'}},
      {"Empty string", [](CByteBuffer& b) { b.WriteString(std::string()); }, {}},
      {"Bytes", [](CByteBuffer& b) { b.WriteBytes("\x01\x00\x7F", 3); }, {0x01, 0x00, 0x7F}},
      {"Values end to end",
       [](CByteBuffer& b) {
         // Values are packed without alignment: the 16-bit one starts at offset 1 and the 32-bit
         // one at offset 3, 7 bytes in all.
         b.WriteUInt8(1);
         b.WriteInt16(2);
         b.WriteInt32(3);
       },
       {0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CByteBuffer buffer(32);
    c.write(buffer);
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), buffer.GetLength());
    Bytes expected = c.expected;
    expected.resize(32, 0);
    EXPECT_EQ(expected, Block(buffer));
  }
}

// The buffer stores no type tags or lengths, so the reads must repeat the order and widths of the
// writes, and ReadString must be told its 11 bytes. The writes add up to 54 bytes, which takes the
// capacity from 2 to 64.
TEST(ByteBuffer, EveryTypeRoundTripsAfterRewinding) {
  CByteBuffer buffer(2);  // grows several times on the way
  const std::string text("zero\0inside", 11);
  buffer.WriteInt8(std::numeric_limits<int8_t>::min());
  buffer.WriteUInt8(255);
  buffer.WriteInt16(-12345);
  buffer.WriteUInt16(65535);
  buffer.WriteInt32(std::numeric_limits<int32_t>::min());
  buffer.WriteUInt32(4000000000u);
  buffer.WriteInt64(std::numeric_limits<int64_t>::min());
  buffer.WriteInt64(-1);
  buffer.WriteFloat(3.25f);
  buffer.WriteDouble(-1.0e300);
  buffer.WriteString(text);
  buffer.WriteBytes("\xFF", 1);
  // Taken before the rewind, since GetLength follows the cursor and would give 0 afterwards.
  const int32_t written = buffer.GetLength();

  buffer.SetPosition(0);
  EXPECT_EQ(std::numeric_limits<int8_t>::min(), buffer.ReadInt8());
  EXPECT_EQ(255, buffer.ReadUInt8());
  EXPECT_EQ(-12345, buffer.ReadInt16());
  EXPECT_EQ(65535, buffer.ReadUInt16());
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), buffer.ReadInt32());
  EXPECT_EQ(4000000000u, buffer.ReadUInt32());
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), buffer.ReadInt64());
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), buffer.ReadUInt64());  // the one 64-bit write, read unsigned
  EXPECT_EQ(3.25f, buffer.ReadFloat());
  EXPECT_EQ(-1.0e300, buffer.ReadDouble());
  EXPECT_EQ(text, buffer.ReadString(11));
  EXPECT_EQ(written - 1, buffer.GetLength());

  // The last byte, FF, read both ways.
  const int32_t last = buffer.GetLength();
  EXPECT_EQ(-1, buffer.ReadInt8());
  buffer.SetPosition(last);
  EXPECT_EQ(255, buffer.ReadUInt8());
  EXPECT_EQ(written, buffer.GetLength());
}

TEST(ByteBuffer, ReadStringOfZeroBytesIsEmptyAndKeepsTheCursor) {
  CByteBuffer buffer(8);
  buffer.WriteUInt16(0x4141);
  // Offset 1 rather than 0, so that a read which reset the cursor would be noticed.
  buffer.SetPosition(1);
  EXPECT_EQ(std::string(), buffer.ReadString(0));
  EXPECT_EQ(1, buffer.GetLength());
}

// The rest runs to the capacity, not to the last byte written: 5 written bytes plus 11 zeros make
// 16.
TEST(ByteBuffer, ReadRestReturnsEverythingToTheEndOfTheBlock) {
  CByteBuffer buffer(16);
  buffer.WriteBytes("\x01\x02\x03\x04\x05", 5);
  buffer.SetPosition(0);
  const std::string rest = buffer.ReadRest();
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05", 5) + std::string(11, '\0'), rest);
  EXPECT_EQ(16, buffer.GetLength());
  EXPECT_EQ(std::string(), buffer.ReadRest());  // at the end: nothing left
  EXPECT_EQ(16, buffer.GetLength());
}

TEST(ByteBuffer, ABufferSizedForAMessageIsFilledThroughItsDataAndRead) {
  CByteBuffer buffer(6);
  const unsigned char message[6] = {0x34, 0x12, 'h', 'i', '!', 0x80};
  // Copying through GetData leaves the cursor at 0, so reading can start without a rewind. It also
  // keeps the capacity at 6, where writing 6 bytes would have doubled it to 12.
  std::memcpy(buffer.GetData(), message, sizeof message);
  EXPECT_EQ(0x1234, buffer.ReadUInt16());
  EXPECT_EQ("hi", buffer.ReadString(2));
  EXPECT_EQ("!\x80", buffer.ReadRest());
}

// Free gives the block back and destruction gives nothing back again. The
// allocator hands a freed block of the same size to the next request; a
// second release would make it hand out the same address while the test
// still holds it.
TEST(ByteBuffer, FreeThenDestructionGivesTheBlockBackOnce) {
  const uint32_t size = 4096 + 24;
  auto* buffer = new CByteBuffer(size);
  // Kept for the comparison below, because GetData returns null once Free has run.
  unsigned char* block = buffer->GetData();
  buffer->WriteUInt32(7);
  buffer->Free();
  EXPECT_EQ(nullptr, buffer->GetData());
  EXPECT_EQ(size, buffer->GetCapacity());

  void* reused = std::malloc(size);
  // The check works only if the test now owns the very address the buffer gave up. Otherwise both
  // blocks are released here, before the skip leaves the test.
  if (reused != block) {
    std::free(reused);
    delete buffer;
    GTEST_SKIP() << "the allocator did not reuse the freed block; a double release cannot be seen";
  }
  // A destructor that still released the old address would free `reused` here, and the next
  // request of this size could then return it again.
  delete buffer;
  void* next = std::malloc(size);
  EXPECT_NE(reused, next) << "destruction after Free released the block a second time";
  std::free(next);
  std::free(reused);
}

// Doubling zero gives zero, so growth needs a capacity of at least one. Four bytes then pass
// through 2 and 4, which is not above the end, to 8.
TEST(ByteBuffer, CapacityZeroIsRaisedToOneSoTheFirstWriteGrows) {
  CByteBuffer buffer(0);
  EXPECT_EQ(1u, buffer.GetCapacity());
  EXPECT_EQ(Bytes({0}), Block(buffer));
  buffer.WriteUInt32(0x04030201);
  EXPECT_EQ(8u, buffer.GetCapacity());
  EXPECT_EQ(Bytes({1, 2, 3, 4, 0, 0, 0, 0}), Block(buffer));
}

// Reads whose bytes do not all lie inside the block return 0 or an empty
// string and leave the cursor where it was.
struct OutOfBlockRead {
  const char* name;
  // Does one read and returns true if it gave zero or an empty string; the cursor is checked by
  // the test itself.
  std::function<bool(CByteBuffer&)> readGivesZero;
};

// Checking just the end of a read is not enough. Nine bytes from -1 end at 8, the block's end, yet
// start before it. From 8, a length of 4G-1 wraps in 32-bit arithmetic to an end of 7, which looks
// inside.
TEST(ByteBuffer, ReadsOutsideTheBlockReturnZeroAndKeepTheCursor) {
  const OutOfBlockRead reads[] = {
      {"Int8", [](CByteBuffer& b) { return b.ReadInt8() == 0; }},
      {"UInt8", [](CByteBuffer& b) { return b.ReadUInt8() == 0; }},
      {"Int16", [](CByteBuffer& b) { return b.ReadInt16() == 0; }},
      {"UInt16", [](CByteBuffer& b) { return b.ReadUInt16() == 0; }},
      {"Int32", [](CByteBuffer& b) { return b.ReadInt32() == 0; }},
      {"UInt32", [](CByteBuffer& b) { return b.ReadUInt32() == 0; }},
      {"Int64", [](CByteBuffer& b) { return b.ReadInt64() == 0; }},
      {"UInt64", [](CByteBuffer& b) { return b.ReadUInt64() == 0; }},
      {"Float", [](CByteBuffer& b) { return b.ReadFloat() == 0.0f; }},
      {"Double", [](CByteBuffer& b) { return b.ReadDouble() == 0.0; }},
      {"String of 9", [](CByteBuffer& b) { return b.ReadString(9).empty(); }},
      {"String of 4G-1", [](CByteBuffer& b) { return b.ReadString(0xFFFFFFFF).empty(); }},
  };
  // The block is all FF, so a read that took any of its bytes would not give
  // 0; a read that went ahead would also have moved the cursor.
  const int32_t positions[] = {-1, -8, std::numeric_limits<int32_t>::min(), 8, 9, 1000};
  for (const OutOfBlockRead& read : reads) {
    for (int32_t position : positions) {
      SCOPED_TRACE(std::string(read.name) + " at " + std::to_string(position));
      CByteBuffer buffer(8);
      std::memset(buffer.GetData(), 0xFF, 8);
      buffer.SetPosition(position);
      EXPECT_TRUE(read.readGivesZero(buffer));
      EXPECT_EQ(position, buffer.GetLength());
    }
  }
}

// Four bytes from offset 5 would need offset 8, one past the block. The read is refused whole: the
// string is not cut to the three bytes that exist.
TEST(ByteBuffer, AReadOverlappingTheEndReturnsZeroButTheLastBytesRead) {
  CByteBuffer buffer(8);
  std::memset(buffer.GetData(), 0xFF, 8);
  buffer.SetPosition(5);
  EXPECT_EQ(0, buffer.ReadInt32());
  EXPECT_EQ(5, buffer.GetLength());
  EXPECT_EQ(std::string(), buffer.ReadString(4));
  EXPECT_EQ(5, buffer.GetLength());
  buffer.SetPosition(4);
  EXPECT_EQ(-1, buffer.ReadInt32());  // offsets 4..7: the last bytes of the block
  EXPECT_EQ(8, buffer.GetLength());
}

// Past the end, capacity minus cursor goes below zero; as an unsigned 32-bit value, 8 - 9 would be
// a length of 4294967295.
TEST(ByteBuffer, ReadRestOutsideTheBlockIsEmptyAndKeepsTheCursor) {
  for (int32_t position : {-1, 9, 100}) {
    SCOPED_TRACE(position);
    CByteBuffer buffer(8);
    std::memset(buffer.GetData(), 0xFF, 8);
    buffer.SetPosition(position);
    EXPECT_EQ(std::string(), buffer.ReadRest());
    EXPECT_EQ(position, buffer.GetLength());
  }
}

// A 4-byte write at -1 would end at offset 3, well below the capacity, so the sign of the cursor
// has to be tested apart from the room. EnsureRoom is held to the same rule as the writes.
TEST(ByteBuffer, WritesAtANegativePositionAreRefused) {
  const std::function<void(CByteBuffer&)> writes[] = {
      [](CByteBuffer& b) { b.WriteInt8(1); },        [](CByteBuffer& b) { b.WriteUInt16(1); },
      [](CByteBuffer& b) { b.WriteInt32(1); },       [](CByteBuffer& b) { b.WriteInt64(1); },
      [](CByteBuffer& b) { b.WriteDouble(1); },      [](CByteBuffer& b) { b.WriteString("abc"); },
      [](CByteBuffer& b) { b.WriteBytes("ab", 2); }, [](CByteBuffer& b) { b.EnsureRoom(100); },
  };
  for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
    for (int32_t position : {-1, -2, std::numeric_limits<int32_t>::min()}) {
      SCOPED_TRACE("write #" + std::to_string(i) + " at " + std::to_string(position));
      // A write that went ahead would have moved the cursor or grown the block.
      CByteBuffer buffer(8);
      unsigned char* block = buffer.GetData();
      buffer.SetPosition(position);
      writes[i](buffer);
      EXPECT_EQ(block, buffer.GetData());
      EXPECT_EQ(8u, buffer.GetCapacity());
      EXPECT_EQ(position, buffer.GetLength());
      EXPECT_EQ(Bytes(8, 0), Block(buffer));
    }
  }
}

TEST(ByteBuffer, GrowthPastThirtyTwoBitCapacityIsRefusedWithoutWriting) {
  CByteBuffer buffer(8);
  buffer.WriteUInt8(0x5A);
  unsigned char* block = buffer.GetData();
  // Far shorter than the length passed below, so the refusal has to come before any byte is
  // copied. In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would seem to fit.
  const unsigned char source[16] = {};

  // 1 + (4G - 1) needs a capacity of 2^32 or more.
  buffer.WriteBytes(source, 0xFFFFFFFF);
  EXPECT_EQ(8u, buffer.GetCapacity());
  EXPECT_EQ(1, buffer.GetLength());
  EXPECT_EQ(block, buffer.GetData());

  // At offset 2^31 - 1 an 8-byte write needs 8 * 2^29 = 2^32.
  buffer.SetPosition(std::numeric_limits<int32_t>::max());
  buffer.WriteInt64(-1);
  EXPECT_EQ(8u, buffer.GetCapacity());
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), buffer.GetLength());

  Bytes expected(8, 0);
  expected[0] = 0x5A;
  EXPECT_EQ(expected, Block(buffer));
}

// The heap as these tests see it: a block of more than s_largest bytes
// cannot be had. Put back when the test ends.
class CHeapLimited {
 public:
  // Limited runs before m_malloc is constructed, so the limit and the count are set by the time
  // the replacement is handed over.
  explicit CHeapLimited(size_t largest) : m_malloc(g_byteBufferMalloc, Limited(largest)) {}
  int Refused() const { return s_refused; }

 private:
  // The replacement is a lambda without captures, so its limit and count live in statics. Two live
  // instances would therefore share them, the later one resetting both. A request of exactly
  // s_largest bytes is still granted.
  static decltype(g_byteBufferMalloc) Limited(size_t largest) {
    s_largest = largest;
    s_refused = 0;
    return [](size_t size) -> void* {
      if (size <= s_largest) return std::malloc(size);
      ++s_refused;
      return nullptr;
    };
  }
  static inline size_t s_largest = 0;
  static inline int s_refused = 0;
  CScopedOverride<decltype(g_byteBufferMalloc)> m_malloc;
};

// A block the heap cannot give is asked for once: the constructor falls back
// to the smallest block, a growth leaves the buffer as it was and writes
// nothing, and the next write that fits still works.
TEST(ByteBuffer, BlocksTheHeapCannotGiveAreRefusedAtOnceLeavingTheBufferAsItWas) {
  // Declared before the buffers, so it outlives them and the limit holds for all their requests.
  CHeapLimited heap(4096);
  {
    CByteBuffer huge(0x80000000u);
    // One refusal, for the 2 GiB; the one-byte fallback is within the limit and is not counted.
    EXPECT_EQ(1, heap.Refused());
    ASSERT_NE(nullptr, huge.GetData());
    EXPECT_EQ(1u, huge.GetCapacity());
    huge.WriteUInt16(0x0102);  // grows to 4 bytes, which the heap has
    EXPECT_EQ(4u, huge.GetCapacity());
    EXPECT_EQ((Bytes{2, 1, 0, 0}), Block(huge));
  }
  CByteBuffer buffer(8);
  buffer.WriteUInt32(0xA1B2C3D4);
  unsigned char* const block = buffer.GetData();
  const Bytes before = Block(buffer);
  struct Case {
    const char* name;
    int32_t position;
    uint32_t count;
  };
  // The final capacity is worked out before the heap is asked. The ends are 2^30 + 8, 5004 and
  // 4097, needing 2^31, 8192 and 8192 bytes, all above 4096. Asking at each doubling would have
  // been granted smaller blocks and moved the data.
  const Case cases[] = {
      {"a write at a large offset (growth to 2 GiB)", 0x40000000, 8},
      {"a write longer than the heap's largest block", 4, 5000},
      {"a growth that doubles past the largest block", 4, 4093},
  };
  const Bytes source(5000, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count runs on across cases, so each one is measured from its own start.
    const int refused = heap.Refused();
    buffer.SetPosition(c.position);
    buffer.WriteBytes(source.data(), c.count);
    EXPECT_EQ(refused + 1, heap.Refused()) << "asked once, never again";
    EXPECT_EQ(8u, buffer.GetCapacity());
    EXPECT_EQ(block, buffer.GetData());
    EXPECT_EQ(c.position, buffer.GetLength());
    EXPECT_EQ(before, Block(buffer));
  }
  // The refused write left the cursor where the last case put it. Three bytes from 4 end at 7, the
  // furthest a write can reach in 8 without growing.
  buffer.SetPosition(4);
  buffer.WriteBytes(source.data(), 3);  // fits: written in place
  EXPECT_EQ(7, buffer.GetLength());
  EXPECT_EQ((Bytes{0xD4, 0xC3, 0xB2, 0xA1, 0xEE, 0xEE, 0xEE, 0}), Block(buffer));
}

#ifndef _WIN64
// On x86 the address space itself refuses a block of 2 GiB: the buffer is
// made, small, instead of waiting for memory that never comes.
TEST(ByteBuffer, TwoGibibytesOnX86GiveTheSmallestBlock) {
  CByteBuffer buffer(0x80000000u);
  EXPECT_EQ(1u, buffer.GetCapacity());
  ASSERT_NE(nullptr, buffer.GetData());
  // The write ends at 0x7FFFFFF1, so doubling from 1 stops at 0x80000000. That still fits in 32
  // bits, so it is the real allocator that refuses, not the capacity limit.
  buffer.SetPosition(0x7FFFFFF0);
  buffer.WriteUInt8(1);  // a growth to 2 GiB, refused
  EXPECT_EQ(1u, buffer.GetCapacity());
}
#endif

}  // namespace
