#include "support/alloc_count.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
volatile LONG g_live = 0;
volatile LONG g_exemptThread = 0;  // nonzero: allocations off this thread may fail
volatile LONG g_calls = 0;
volatile LONG g_failed = 0;
volatile LONG g_every = 0;          // with g_exemptThread: every allocation off it fails
volatile LONG g_failingThread = 0;  // nonzero: allocations on this thread fail, g_failuresLeft of them
volatile LONG g_failuresLeft = 0;
volatile LONG g_poison = 0;

bool ShouldFail() {
  const DWORD self = ::GetCurrentThreadId();
  if (g_exemptThread && static_cast<DWORD>(g_exemptThread) != self)
    return g_every || (::InterlockedIncrement(&g_calls) & 1);
  if (g_failingThread && static_cast<DWORD>(g_failingThread) == self && g_failuresLeft > 0) {
    --g_failuresLeft;  // only this thread counts it
    return true;
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (ShouldFail()) {
    ::InterlockedIncrement(&g_failed);
    throw std::bad_alloc();
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ::InterlockedIncrement(&g_live);
  return p;
}

void Free(void* p) noexcept {
  if (!p) return;
  ::InterlockedDecrement(&g_live);
  // Must come before free, since _msize needs a block that is still allocated.
  if (g_poison) std::memset(p, 0xDD, _msize(p));
  std::free(p);
}
}  // namespace

long LiveAllocations() { return g_live; }

CFailAllocationsOffThisThread::CFailAllocationsOffThisThread(bool every) {
  ::InterlockedExchange(&g_failed, 0);
  ::InterlockedExchange(&g_every, every ? 1 : 0);
  ::InterlockedExchange(&g_exemptThread, static_cast<LONG>(::GetCurrentThreadId()));
}
CFailAllocationsOffThisThread::~CFailAllocationsOffThisThread() { ::InterlockedExchange(&g_exemptThread, 0); }
long CFailAllocationsOffThisThread::Failed() const { return g_failed; }

CFailAllocationsOnThisThread::CFailAllocationsOnThisThread(long count) {
  ::InterlockedExchange(&g_failed, 0);
  ::InterlockedExchange(&g_failuresLeft, count);
  ::InterlockedExchange(&g_failingThread, static_cast<LONG>(::GetCurrentThreadId()));
}
CFailAllocationsOnThisThread::~CFailAllocationsOnThisThread() { ::InterlockedExchange(&g_failingThread, 0); }
long CFailAllocationsOnThisThread::Failed() const { return g_failed; }

CPoisonFreedMemory::CPoisonFreedMemory() { ::InterlockedExchange(&g_poison, 1); }
CPoisonFreedMemory::~CPoisonFreedMemory() { ::InterlockedExchange(&g_poison, 0); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
