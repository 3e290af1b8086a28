// Writes and reads a million mixed typed values with CByteBuffer, and the same
// bytes with memcpy into and out of a pre-sized std::vector, in one run.
// Prints the best of several rounds for each and the ratio to memcpy.
//
//   byte_buffer_bench.exe [values] [rounds]
#include "util/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "util/byte_buffer.h"

namespace {

// The mix repeats every seven values: 31 bytes of int8, int16, int32,
// uint32, int64, float and double.
constexpr int kKinds = 7;
// Has to stay equal to the sum of `widths` in BytesFor, and the order of the terms has to match
// the cases in both WriteAll and both ReadAll overloads.
constexpr size_t kMixBytes = 1 + 2 + 4 + 4 + 8 + 4 + 8;

// Whole mixes count 31 bytes each, then the widths of the unfinished mix are added one by one. For
// 1000000 values: 142857 mixes give 4428567 bytes, and the one value left over is an int8, so
// 4428568.
size_t BytesFor(size_t values) {
  size_t bytes = values / kKinds * kMixBytes;
  static const size_t widths[kKinds] = {1, 2, 4, 4, 8, 4, 8};
  for (size_t k = 0; k < values % kKinds; ++k) bytes += widths[k];
  return bytes;
}

// Uses the same value expressions as the vector overload below; main compares the two results byte
// for byte, so a change to one case must be made in both.
void WriteAll(CByteBuffer& buffer, size_t values) {
  for (size_t i = 0; i < values; ++i) {
    const uint32_t v = static_cast<uint32_t>(i);
    switch (i % kKinds) {
      // Narrowing keeps the low bits, so negative values occur too: i = 203 is stored as -53.
      case 0: buffer.WriteInt8(static_cast<int8_t>(v)); break;
      case 1: buffer.WriteInt16(static_cast<int16_t>(v)); break;
      case 2: buffer.WriteInt32(static_cast<int32_t>(v)); break;
      // The unsigned product wraps modulo 2^32, which spreads the values over the whole range: i =
      // 3 gives 3668339987.
      case 3: buffer.WriteUInt32(v * 2654435761u); break;
      // Widened before the shift so that the high bits survive. The result stays below 2^52, so
      // the readers can turn it into a double without loss.
      case 4: buffer.WriteInt64(static_cast<int64_t>(v) << 20); break;
      case 5: buffer.WriteFloat(static_cast<float>(v)); break;
      default: buffer.WriteDouble(static_cast<double>(v) * 0.5); break;
    }
  }
}

// Copies through memcpy because the offsets are unaligned: the first int16 lies at offset 1.
// Nothing checks the end of the block, so the caller must have sized it.
template <typename T>
void Put(unsigned char* base, size_t& at, T value) {
  std::memcpy(base + at, &value, sizeof value);
  at += sizeof value;
}

// Never resizes: `bytes` must already hold BytesFor(values) bytes. The casts matter, since the
// type Put deduces decides how many bytes are written.
void WriteAll(std::vector<unsigned char>& bytes, size_t values) {
  unsigned char* base = bytes.data();
  size_t at = 0;
  for (size_t i = 0; i < values; ++i) {
    const uint32_t v = static_cast<uint32_t>(i);
    switch (i % kKinds) {
      case 0: Put(base, at, static_cast<int8_t>(v)); break;
      case 1: Put(base, at, static_cast<int16_t>(v)); break;
      case 2: Put(base, at, static_cast<int32_t>(v)); break;
      case 3: Put(base, at, v * 2654435761u); break;
      case 4: Put(base, at, static_cast<int64_t>(v) << 20); break;
      case 5: Put(base, at, static_cast<float>(v)); break;
      default: Put(base, at, static_cast<double>(v) * 0.5); break;
    }
  }
}

// Both readers fold every value into the same sum, so neither read can be
// dropped and the two can be checked against each other.
double ReadAll(CByteBuffer& buffer, size_t values) {
  double sum = 0;
  // The same buffer has just been written, so reading has to be set back to the first byte.
  buffer.SetPosition(0);
  for (size_t i = 0; i < values; ++i) {
    switch (i % kKinds) {
      case 0: sum += buffer.ReadInt8(); break;
      case 1: sum += buffer.ReadInt16(); break;
      case 2: sum += buffer.ReadInt32(); break;
      case 3: sum += buffer.ReadUInt32(); break;
      case 4: sum += static_cast<double>(buffer.ReadInt64()); break;
      case 5: sum += buffer.ReadFloat(); break;
      default: sum += buffer.ReadDouble(); break;
    }
  }
  return sum;
}

// Counterpart of Put. T appears only in the return type, so each call must name it, and it must be
// the type written at that offset.
template <typename T>
T Get(const unsigned char* base, size_t& at) {
  T value;
  std::memcpy(&value, base + at, sizeof value);
  at += sizeof value;
  return value;
}

// Adds in the same order as the other overload. Floating-point sums depend on order, and main
// compares the two with ==.
double ReadAll(const std::vector<unsigned char>& bytes, size_t values) {
  const unsigned char* base = bytes.data();
  size_t at = 0;
  double sum = 0;
  for (size_t i = 0; i < values; ++i) {
    switch (i % kKinds) {
      case 0: sum += Get<int8_t>(base, at); break;
      case 1: sum += Get<int16_t>(base, at); break;
      case 2: sum += Get<int32_t>(base, at); break;
      case 3: sum += Get<uint32_t>(base, at); break;
      case 4: sum += static_cast<double>(Get<int64_t>(base, at)); break;
      case 5: sum += Get<float>(base, at); break;
      default: sum += Get<double>(base, at); break;
    }
  }
  return sum;
}

// Keeps the smallest time, as other load on the machine only lengthens a round. The start value is
// above any real timing, so the first Take replaces it.
struct Best {
  double seconds = 1e30;
  void Take(double s) {
    if (s < seconds) seconds = s;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t values = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t bytes = BytesFor(values);
  const uint32_t growFrom = 64;

  Best writeGrowing, writeSized, readBuffer, writeMemcpy, readMemcpy;
  double sumBuffer = 0, sumMemcpy = 0;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    // Started before the constructor, so the growing case also pays for its first allocation.
    double t = Now();
    CByteBuffer growing(growFrom);
    WriteAll(growing, values);
    writeGrowing.Take(Now() - t);

    CByteBuffer sized(static_cast<uint32_t>(bytes + 1));  // one byte to spare: no growth
    // Restarted after the construction, so that only the writes are timed.
    t = Now();
    WriteAll(sized, values);
    writeSized.Take(Now() - t);

    t = Now();
    sumBuffer = ReadAll(growing, values);
    readBuffer.Take(Now() - t);

    // Allocated and zero-filled before the clock starts; the memcpy figure contains neither cost.
    std::vector<unsigned char> vector(bytes);
    t = Now();
    WriteAll(vector, values);
    writeMemcpy.Take(Now() - t);

    t = Now();
    sumMemcpy = ReadAll(vector, values);
    readMemcpy.Take(Now() - t);

    // One differing round keeps `same` false for good. The length is tested first, so a `growing`
    // of another length is never compared by memcmp.
    same = same && static_cast<size_t>(growing.GetLength()) == bytes && sumBuffer == sumMemcpy &&
           std::memcmp(growing.GetData(), vector.data(), bytes) == 0 &&
           std::memcmp(sized.GetData(), vector.data(), bytes) == 0;
  }

  std::printf("CByteBuffer against memcpy into a pre-sized std::vector\n");
  std::printf("%zu mixed values (int8 int16 int32 uint32 int64 float double), %zu bytes, best of %d rounds\n\n", values,
              bytes, rounds);
  std::printf("%-40s %10s %10s %10s\n", "operation", "ms", "ns/value", "x memcpy");
  // `base` is the memcpy time of the same direction, so the memcpy rows show 1.00. A best of 0.004
  // s for 1000000 values against 0.002 s prints 4.00 ms, 4.00 ns and 2.00.
  const auto row = [values](const char* name, const Best& best, const Best& base) {
    std::printf("%-40s %10.2f %10.2f %10.2f\n", name, best.seconds * 1e3,
                best.seconds * 1e9 / static_cast<double>(values), best.seconds / base.seconds);
  };
  row("write: memcpy, pre-sized vector", writeMemcpy, writeMemcpy);
  row("write: CByteBuffer, growing from 64 B", writeGrowing, writeMemcpy);
  row("write: CByteBuffer, pre-sized", writeSized, writeMemcpy);
  row("read:  memcpy from vector", readMemcpy, readMemcpy);
  row("read:  CByteBuffer", readBuffer, readMemcpy);
  std::printf("\nbytes and sums identical: %s (sum %.1f)\n", same ? "yes" : "NO", sumBuffer);
  return same ? 0 : 1;
}
