// The test program replaces the global operator new and delete to count live
// allocations, so a test can show that objects were freed, and to let a test
// make allocations fail or freed memory show that it was freed.
#pragma once

#include "util/platform.h"

long LiveAllocations();

// While one lives, every other allocation made on a thread other than the
// one that made it throws std::bad_alloc (or every one, as asked), as when
// memory has run out for a moment (or for good). The threads a test starts itself are not exempt: use it where only
// the library's threads allocate.
class CFailAllocationsOffThisThread {
 public:
  // `every`: every allocation off the thread fails, not only every other.
  explicit CFailAllocationsOffThisThread(bool every = false);
  ~CFailAllocationsOffThisThread();
  CFailAllocationsOffThisThread(const CFailAllocationsOffThisThread&) = delete;
  CFailAllocationsOffThisThread& operator=(const CFailAllocationsOffThisThread&) = delete;
  long Failed() const;  // allocations made to fail so far
};

// While one lives, the next `count` allocations made on the thread that made
// it throw std::bad_alloc (the nothrow forms return null), as when memory has
// run out; later ones succeed again. Other threads are not touched.
class CFailAllocationsOnThisThread {
 public:
  explicit CFailAllocationsOnThisThread(long count);
  ~CFailAllocationsOnThisThread();
  CFailAllocationsOnThisThread(const CFailAllocationsOnThisThread&) = delete;
  CFailAllocationsOnThisThread& operator=(const CFailAllocationsOnThisThread&) = delete;
  long Failed() const;  // allocations made to fail so far
};

// While one lives, operator delete fills every block with 0xDD before freeing
// it, so that reading freed memory gives those bytes and not the old ones.
class CPoisonFreedMemory {
 public:
  CPoisonFreedMemory();
  ~CPoisonFreedMemory();
  CPoisonFreedMemory(const CPoisonFreedMemory&) = delete;
  CPoisonFreedMemory& operator=(const CPoisonFreedMemory&) = delete;
};
