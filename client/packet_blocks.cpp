#include "client/packet_blocks.h"

#include <atomic>
#include <new>

namespace packet_blocks {
namespace {

// A zero-filled SLIST_HEADER is an empty list, so the lists need no
// initialisation before the first use from any thread.
SLIST_HEADER g_blocks[2][kCachedClasses];  // [lane][class]
SLIST_HEADER g_received[kCachedClasses];   // [frame class]
SLIST_HEADER g_hostPackets;
// Clients alive, read relaxed by the frees that decide whether to cache a
// block: the last client's RemoveUser empties every list after its
// decrement, so nothing cached before it outlives it.
std::atomic<long> g_users{0};

// The heap's blocks are MEMORY_ALLOCATION_ALIGNMENT-aligned, as list entries must be.
static_assert(kGranule % MEMORY_ALLOCATION_ALIGNMENT == 0, "every block can hold a list entry");
static_assert(sizeof(RecycledPacket) <= (kObjectClass + 1) * size_t{kGranule},
              "a packet object's block holds its recycled form");

size_t BlockSize(unsigned int sizeClass) { return (sizeClass + 1) * static_cast<size_t>(kGranule); }

USHORT MaxDepth(unsigned int sizeClass) {
  const size_t blocks = kCachedBytesPerClass / BlockSize(sizeClass);
  return static_cast<USHORT>(blocks < 0xFFFF ? blocks : 0xFFFF);
}

bool Push(SLIST_HEADER* list, void* block, USHORT maxDepth) {
  if (g_users.load(std::memory_order_relaxed) <= 0 || ::QueryDepthSList(list) >= maxDepth) return false;
  ::InterlockedPushEntrySList(list, static_cast<SLIST_ENTRY*>(block));
  return true;
}

void FreeBlocks(SLIST_ENTRY* entry) {
  while (entry) {
    SLIST_ENTRY* next = entry->Next;
    ::operator delete(entry);
    entry = next;
  }
}

void FreePackets(SLIST_ENTRY* entry) {
  while (entry) {
    SLIST_ENTRY* next = entry->Next;
    ::operator delete(reinterpret_cast<RecycledPacket*>(entry)->frame.data);
    ::operator delete(entry);
    entry = next;
  }
}

}  // namespace

namespace {

DWORD WaitOrSleep(HANDLE stop, DWORD ms) {
  if (stop) return ::WaitForSingleObject(stop, ms);
  ::Sleep(ms);
  return WAIT_TIMEOUT;
}

}  // namespace

DWORD (*g_retryWaitCall)(HANDLE stop, DWORD ms) = WaitOrSleep;

bool CRetryWait::Wait() {
  // A stop event that cannot be waited for counts as set: giving up is the
  // one answer that never hangs.
  if (g_retryWaitCall(m_stop, m_waitMs) != WAIT_TIMEOUT) return false;
  m_waitMs = m_waitMs * 2 < kLastRetryWaitMs ? m_waitMs * 2 : kLastRetryWaitMs;
  return true;
}

void* AllocateRetrying(size_t bytes, HANDLE stop) {
  CRetryWait wait(stop);
  for (;;) {
    if (void* block = ::operator new(bytes, std::nothrow)) return block;
    if (!wait.Wait()) return nullptr;
  }
}

Block NewBlock(unsigned int sizeClass) {
  return {static_cast<char*>(::operator new(BlockSize(sizeClass), std::nothrow)),
          static_cast<unsigned char>(sizeClass)};
}

SLIST_ENTRY* TakeList(Lane lane, unsigned int sizeClass) {
  return sizeClass < kCachedClasses ? ::InterlockedFlushSList(&g_blocks[lane][sizeClass]) : nullptr;
}

Block Allocate(Lane lane, unsigned int sizeClass) {
  if (sizeClass < kCachedClasses)
    if (SLIST_ENTRY* entry = ::InterlockedPopEntrySList(&g_blocks[lane][sizeClass]))
      return {reinterpret_cast<char*>(entry), static_cast<unsigned char>(sizeClass)};
  return NewBlock(sizeClass);
}

void Free(Block block, Lane lane) {
  if (block.sizeClass >= kCachedClasses ||
      !Push(&g_blocks[lane][block.sizeClass], block.data, MaxDepth(block.sizeClass)))
    ::operator delete(block.data);
}

bool Recycle(Lane lane, void* object, Block frame) {
  SLIST_HEADER* list;
  USHORT maxDepth;
  if (frame.data && frame.sizeClass >= kCachedClasses) return false;
  if (lane == kHostLane) {
    list = &g_hostPackets;
    maxDepth = kMaxRecycledHostPackets;
  } else {
    if (!frame.data) return false;
    list = &g_received[frame.sizeClass];
    maxDepth = MaxDepth(frame.sizeClass);
  }
  RecycledPacket* packet = static_cast<RecycledPacket*>(object);
  packet->frame = frame;
  return Push(list, &packet->link, maxDepth);
}

RecycledPacket* TakeHostPacket() {
  return reinterpret_cast<RecycledPacket*>(::InterlockedPopEntrySList(&g_hostPackets));
}

SLIST_ENTRY* TakeReceivedPackets(unsigned int frameClass) {
  return frameClass < kCachedClasses ? ::InterlockedFlushSList(&g_received[frameClass]) : nullptr;
}

void AddUser() { g_users.fetch_add(1, std::memory_order_relaxed); }

void RemoveUser() {
  if (g_users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (auto& lane : g_blocks)
    for (SLIST_HEADER& list : lane) FreeBlocks(::InterlockedFlushSList(&list));
  for (SLIST_HEADER& list : g_received) FreePackets(::InterlockedFlushSList(&list));
  FreePackets(::InterlockedFlushSList(&g_hostPackets));
}

}  // namespace packet_blocks

using namespace packet_blocks;

CBlockStash::CBlockStash() : m_pFree(), m_pPackets() {}

CBlockStash::~CBlockStash() {
  for (unsigned int c = 0; c < kCachedClasses; ++c) {
    for (SLIST_ENTRY* entry = m_pFree[c]; entry;) {
      SLIST_ENTRY* next = entry->Next;
      Free({reinterpret_cast<char*>(entry), static_cast<unsigned char>(c)}, kReceiveLane);
      entry = next;
    }
  }
  for (SLIST_ENTRY* list : m_pPackets) {
    for (SLIST_ENTRY* entry = list; entry;) {
      SLIST_ENTRY* next = entry->Next;
      RecycledPacket* packet = reinterpret_cast<RecycledPacket*>(entry);
      if (!Recycle(kReceiveLane, packet, packet->frame)) {
        Free(packet->frame, kReceiveLane);
        Free({reinterpret_cast<char*>(packet), static_cast<unsigned char>(kObjectClass)}, kReceiveLane);
      }
      entry = next;
    }
  }
}

// Both take from lists that other threads' frees filled: the next entry is
// asked for now, the one after it as soon as its link is known, so that its
// line is here by the time it is taken.
namespace {
SLIST_ENTRY* TakeFirst(SLIST_ENTRY** list) {
  SLIST_ENTRY* entry = *list;
  SLIST_ENTRY* const next = entry->Next;
  *list = next;
  if (next) {
    __builtin_prefetch(next, 1);
    if (next->Next) __builtin_prefetch(next->Next, 1);
  }
  return entry;
}
}  // namespace

Block CBlockStash::Allocate(unsigned int sizeClass) {
  if (sizeClass >= kCachedClasses) return NewBlock(sizeClass);
  if (!m_pFree[sizeClass]) m_pFree[sizeClass] = TakeList(kReceiveLane, sizeClass);
  if (!m_pFree[sizeClass]) return NewBlock(sizeClass);
  return {reinterpret_cast<char*>(TakeFirst(&m_pFree[sizeClass])), static_cast<unsigned char>(sizeClass)};
}

RecycledPacket* CBlockStash::TakePacket(unsigned int frameClass) {
  if (frameClass >= kCachedClasses) return nullptr;
  if (!m_pPackets[frameClass]) m_pPackets[frameClass] = TakeReceivedPackets(frameClass);
  if (!m_pPackets[frameClass]) return nullptr;
  return reinterpret_cast<RecycledPacket*>(TakeFirst(&m_pPackets[frameClass]));
}
