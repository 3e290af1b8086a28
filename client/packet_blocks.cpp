#include "client/packet_blocks.h"

#include <new>

namespace packet_blocks {
namespace {

// A zero-filled SLIST_HEADER is an empty list, so the lists need no
// initialisation before the first use from any thread.
SLIST_HEADER g_lists[2][kClasses];  // [lane][class]
SLIST_HEADER g_recycled[kRecycledFrameClasses];  // [frame class]
volatile LONG g_users = 0;

// The heap's blocks are MEMORY_ALLOCATION_ALIGNMENT-aligned, as list entries must be.
static_assert(kGranule % MEMORY_ALLOCATION_ALIGNMENT == 0, "every block can hold a list entry");

size_t BlockSize(unsigned int sizeClass) { return (sizeClass + 1) * static_cast<size_t>(kGranule); }

USHORT MaxDepth(unsigned int sizeClass) {
  const size_t blocks = kCachedBytesPerClass / BlockSize(sizeClass);
  return static_cast<USHORT>(blocks < 0xFFFF ? blocks : 0xFFFF);
}

void FreeChain(SLIST_ENTRY* entry) {
  while (entry) {
    SLIST_ENTRY* next = entry->Next;
    ::operator delete(entry);
    entry = next;
  }
}

void FreeRecycledChain(SLIST_ENTRY* entry) {
  while (entry) {
    SLIST_ENTRY* next = entry->Next;
    ::operator delete(reinterpret_cast<RecycledPacket*>(entry)->frame);
    ::operator delete(entry);
    entry = next;
  }
}

}  // namespace

void* NewBlock(unsigned int sizeClass) {
  const size_t size = BlockSize(sizeClass);
  for (;;) {
    try {
      return ::operator new(size);
    } catch (const std::bad_alloc&) {
      // Retried until memory comes free: packets are never refused.
    }
  }
}

SLIST_ENTRY* TakeList(Lane lane, unsigned int sizeClass) {
  return ::InterlockedFlushSList(&g_lists[lane][sizeClass]);
}

void* Allocate(Lane lane, unsigned int sizeClass) {
  if (SLIST_ENTRY* entry = ::InterlockedPopEntrySList(&g_lists[lane][sizeClass])) return entry;
  return NewBlock(sizeClass);
}

void Free(void* block, Lane lane, unsigned int sizeClass) {
  SLIST_HEADER* list = &g_lists[lane][sizeClass];
  if (g_users > 0 && ::QueryDepthSList(list) < MaxDepth(sizeClass))
    ::InterlockedPushEntrySList(list, static_cast<SLIST_ENTRY*>(block));
  else
    ::operator delete(block);
}

bool Recycle(void* object, void* frame, unsigned int frameClass) {
  if (frameClass >= kRecycledFrameClasses) return false;
  SLIST_HEADER* list = &g_recycled[frameClass];
  if (g_users <= 0 || ::QueryDepthSList(list) >= MaxDepth(frameClass)) return false;
  RecycledPacket* packet = static_cast<RecycledPacket*>(object);
  packet->frame = frame;
  ::InterlockedPushEntrySList(list, &packet->link);
  return true;
}

SLIST_ENTRY* TakeRecycled(unsigned int frameClass) {
  return frameClass < kRecycledFrameClasses ? ::InterlockedFlushSList(&g_recycled[frameClass]) : nullptr;
}

void AddUser() { ::InterlockedIncrement(&g_users); }

void RemoveUser() {
  if (::InterlockedDecrement(&g_users) != 0) return;
  for (auto& lane : g_lists)
    for (SLIST_HEADER& list : lane) FreeChain(::InterlockedFlushSList(&list));
  for (SLIST_HEADER& list : g_recycled) FreeRecycledChain(::InterlockedFlushSList(&list));
}

}  // namespace packet_blocks

CBlockStash::CBlockStash() : m_pFree(), m_pPackets() {}

CBlockStash::~CBlockStash() {
  using namespace packet_blocks;
  for (unsigned int c = 0; c < kClasses; ++c) {
    for (SLIST_ENTRY* entry = m_pFree[c]; entry;) {
      SLIST_ENTRY* next = entry->Next;
      Free(entry, kReceiveLane, c);
      entry = next;
    }
    if (c >= kRecycledFrameClasses) continue;
    for (SLIST_ENTRY* entry = m_pPackets[c]; entry;) {
      SLIST_ENTRY* next = entry->Next;
      RecycledPacket* packet = reinterpret_cast<RecycledPacket*>(entry);
      if (!Recycle(packet, packet->frame, c)) {
        Free(packet->frame, kReceiveLane, c);
        Free(packet, kReceiveLane, kObjectClass);
      }
      entry = next;
    }
  }
}

packet_blocks::RecycledPacket* CBlockStash::TakePacket(unsigned int frameClass) {
  if (frameClass >= packet_blocks::kRecycledFrameClasses) return nullptr;
  SLIST_ENTRY* entry = m_pPackets[frameClass];
  if (!entry) entry = packet_blocks::TakeRecycled(frameClass);
  if (!entry) return nullptr;
  SLIST_ENTRY* const next = entry->Next;
  m_pPackets[frameClass] = next;
  // The packets came back from other threads' caches: the next one is asked
  // for now, the one after it as soon as its link is known.
  if (next) {
    __builtin_prefetch(next, 1);
    if (next->Next) __builtin_prefetch(next->Next, 1);
  }
  return reinterpret_cast<packet_blocks::RecycledPacket*>(entry);
}

void* CBlockStash::Allocate(unsigned int sizeClass) {
  SLIST_ENTRY* entry = m_pFree[sizeClass];
  if (!entry) entry = packet_blocks::TakeList(packet_blocks::kReceiveLane, sizeClass);
  if (!entry) return packet_blocks::NewBlock(sizeClass);
  m_pFree[sizeClass] = entry->Next;
  // The blocks came back from other threads' caches: ask for the next one
  // now, so that its line is here by the time it is taken.
  if (entry->Next) __builtin_prefetch(entry->Next, 1);
  return entry;
}
