#include "support/stack_probe.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

const uintptr_t kPattern = static_cast<uintptr_t>(0x5AC3A55C5AC3A55Cull);
// Left unpainted below the painting function's caller: the caller's frame
// and the painter's own stay above the painted words.
const size_t kGap = 1024;
// Never painted at the bottom of the reservation: the system's guard pages
// and the last page, which is never committed.
const size_t kKeptAtBottom = 16 * 1024;
const int kMaxWatches = 4;

struct Watch {
  std::atomic<LPTHREAD_START_ROUTINE> routine{nullptr};
  std::atomic<size_t> span{0};
  std::atomic<long> threads{0};
  std::atomic<size_t> deepest{0};
  std::atomic<size_t> reserved{0};
};
Watch g_watches[kMaxWatches];
std::atomic<int> g_watchCount{0};
// Per thread: 1 + the index of the watch whose routine it runs, once its
// stack is painted; 0 (every new thread's value) otherwise.
std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};

using QueryThread = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
const ULONG kThreadQuerySetWin32StartAddress = 9;

void* StartAddressOfThisThread() {
  static const QueryThread query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
  void* start = nullptr;
  if (!query || query(::GetCurrentThread(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0)
    return nullptr;
  return start;
}

// The reservation of this thread's stack, from its lowest address to its
// top (GetCurrentThreadStackLimits, from Windows 8 on and in Wine).
void StackLimitsOfThisThread(ULONG_PTR* low, ULONG_PTR* high) {
  using StackLimits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
  static const StackLimits limits = reinterpret_cast<StackLimits>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetCurrentThreadStackLimits")));
  if (limits) limits(low, high);
}

// The stack's reservation and the lowest word the probe paints: the same at
// the thread's start and at its end.
struct Extent {
  uintptr_t low;  // the reservation's lowest address
  uintptr_t top;
  uintptr_t bottom;
};
Extent ExtentOfThisThread(size_t span) {
  ULONG_PTR low = 0, high = 0;
  StackLimitsOfThisThread(&low, &high);
  const uintptr_t floor = low + kKeptAtBottom;
  const uintptr_t bottom = high - std::min<uintptr_t>(span, high > floor ? high - floor : 0);
  return {low, high, bottom & ~static_cast<uintptr_t>(sizeof(uintptr_t) - 1)};
}

// Raises `value` to `atLeast`.
void RaiseTo(std::atomic<size_t>& value, size_t atLeast) {
  size_t now = value.load(std::memory_order_relaxed);
  while (atLeast > now && !value.compare_exchange_weak(now, atLeast, std::memory_order_relaxed)) {
  }
}

// Fills the words from just below the caller's frame down to the bottom,
// top first: on Windows the stack's pages are committed one after another
// as the guard page moves down.
void Paint(const Extent& extent, const char* here) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(here) - kGap) & ~static_cast<uintptr_t>(sizeof(uintptr_t) - 1);
  for (volatile uintptr_t* word = reinterpret_cast<uintptr_t*>(from);
       reinterpret_cast<uintptr_t>(word) > extent.bottom;)
    *--word = kPattern;
}

size_t DepthUsed(const Extent& extent) {
  const volatile uintptr_t* word = reinterpret_cast<const uintptr_t*>(extent.bottom);
  while (reinterpret_cast<uintptr_t>(word) < extent.top && *word == kPattern) ++word;
  return extent.top - reinterpret_cast<uintptr_t>(word);
}

// Paints the thread's stack, as an APC queued by the thread's start-up
// notification: the system delivers it on the thread before its routine
// runs, after the start-up frames are gone. (Painting in the notification
// itself is of no use under Wine, which clears the stack after the
// notifications, before the routine.) `watch` is the watch's index.
void CALLBACK PaintThisThread(ULONG_PTR watch) {
  char here;
  ::TlsSetValue(g_slot.load(std::memory_order_relaxed), reinterpret_cast<void*>(watch + 1));
  Paint(ExtentOfThisThread(g_watches[watch].span.load(std::memory_order_relaxed)), &here);
}

void NTAPI StackProbeCallback(void*, DWORD reason, void*) {
  const DWORD slot = g_slot.load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) return;
  if (reason == DLL_THREAD_ATTACH) {
    void* const start = StartAddressOfThisThread();
    const int count = std::min(g_watchCount.load(std::memory_order_acquire), kMaxWatches);
    for (int i = 0; i < count; ++i) {
      if (reinterpret_cast<void*>(g_watches[i].routine.load(std::memory_order_acquire)) != start) continue;
      ::QueueUserAPC(PaintThisThread, ::GetCurrentThread(), static_cast<ULONG_PTR>(i));
      return;
    }
  } else if (reason == DLL_THREAD_DETACH) {
    // Unmarked: not watched, or never painted (the APC did not run first).
    const uintptr_t marked = reinterpret_cast<uintptr_t>(::TlsGetValue(slot));
    if (marked == 0 || marked > kMaxWatches) return;
    Watch& watch = g_watches[marked - 1];
    const Extent extent = ExtentOfThisThread(watch.span.load(std::memory_order_relaxed));
    RaiseTo(watch.deepest, DepthUsed(extent));
    RaiseTo(watch.reserved, extent.top - extent.low);
    // Release: a reader that sees the count has the figures too.
    watch.threads.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace

// The program's TLS callbacks run on every thread as it starts and as it
// ends; this one sits between the C runtime's (.CRT$XLC) and the list's end
// (.CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_stackProbeCallback =
    StackProbeCallback;

void WatchThreadStacks(LPTHREAD_START_ROUTINE routine, size_t span) {
  if (g_slot.load(std::memory_order_acquire) == TLS_OUT_OF_INDEXES)
    g_slot.store(::TlsAlloc(), std::memory_order_release);
  const int index = g_watchCount.load(std::memory_order_relaxed);
  if (index >= kMaxWatches) return;
  g_watches[index].span.store(span, std::memory_order_relaxed);
  g_watches[index].routine.store(routine, std::memory_order_relaxed);
  g_watchCount.store(index + 1, std::memory_order_release);
}

StackDepths WatchedStackDepths(LPTHREAD_START_ROUTINE routine) {
  const int count = std::min(g_watchCount.load(std::memory_order_acquire), kMaxWatches);
  for (int i = 0; i < count; ++i) {
    const Watch& watch = g_watches[i];
    if (watch.routine.load(std::memory_order_relaxed) != routine) continue;
    const long threads = watch.threads.load(std::memory_order_acquire);
    return {threads, watch.deepest.load(std::memory_order_relaxed), watch.reserved.load(std::memory_order_relaxed)};
  }
  return {0, 0, 0};
}
