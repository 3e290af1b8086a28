#include "client/packet_blocks.h"

#include <atomic>
#include <new>

namespace packet_blocks {
namespace {

// A zero-filled SLIST_HEADER is an empty list, so the lists need no
// initialisation before the first use from any thread.
SLIST_HEADER g_blocks[2][kCachedClasses];  // [lane][class]
SLIST_HEADER g_received[kCachedClasses];   // [frame class]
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

// ---- recycled host packets: a stock per thread, chains between threads ----
//
// Host packets are made by one thread (CreatePacket) and freed by another
// (the send thread, once written), so a shared list would have its line
// bounce between the two for every packet. Instead a thread keeps the host
// packets it frees in a stock of its own and makes new ones from it; a stock
// that reaches kChain packets hands them, as one chain, to the pool, and an
// empty one takes a chain from it: two threads meet once per kChain packets.
//
// The stocks are a fixed table, so that they cost no allocation: a thread
// claims one the first time it recycles or makes a host packet and keeps it
// in a fiber-local slot, whose callback gives it back (packets to the pool,
// the claim released) as the thread ends; the library's own threads give
// theirs back before they leave the client's code (LeaveThread). A thread
// that finds every stock taken uses the one shared list, as all did before.
// The stocks, the pool and the list hold at most kMaxRecycledHostPackets
// together; the last client's RemoveUser empties them all.
//
// A stock's lock is taken by its owner for a few instructions, with one
// exchange, and given back with a plain store: a thread that makes or frees
// a packet pays one locked instruction on a line of its own. (The system's
// slim lock would cost more: under Wine its every release looks for threads
// to wake.) Another thread takes it only to empty the stock (the last
// RemoveUser, the slot's freeing) and yields its processor until the owner,
// which never waits while it holds the lock, has let go. No two of these
// locks, nor the pool's, are held at once, and none around a fiber-local
// call (the system takes its own lock there, and calls the slot's callback
// with it held).
const unsigned int kChain = 32;
const unsigned int kStocks = 16;
const USHORT kSharedListDepth = kChain * 4;
const unsigned int kPoolChains = (kMaxRecycledHostPackets - kStocks * kChain - kSharedListDepth) / kChain;
static_assert(kPoolChains > 0, "the pool holds some chains");
static_assert(kStocks * (kChain - 1) + kPoolChains * kChain + kSharedListDepth <= kMaxRecycledHostPackets,
              "the stocks, the pool and the shared list hold at most kMaxRecycledHostPackets");

struct Chain {
  SLIST_ENTRY* first;
  unsigned int count;
};

class CStockLock {
 public:
  void Lock() {
    while (m_held.exchange(true, std::memory_order_acquire)) ::SwitchToThread();
  }
  void Unlock() { m_held.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_held;  // zero: free
};

struct alignas(64) CStock {
  CStockLock lock;
  Chain packets;
  std::atomic<bool> claimed;
};

CStock g_stocks[kStocks];
SLIST_HEADER g_hostPackets;  // for threads without a stock
SRWLOCK g_poolLock = SRWLOCK_INIT;
Chain g_pool[kPoolChains];
unsigned int g_poolChains = 0;
char g_noStock;  // a thread's slot value once it found every stock taken

// The chain into the pool, or back to the heap when the pool is full or no
// client lives.
void PoolPut(Chain chain) {
  if (!chain.first) return;
  bool kept = false;
  ::AcquireSRWLockExclusive(&g_poolLock);
  if (g_users.load(std::memory_order_relaxed) > 0 && g_poolChains < kPoolChains) {
    g_pool[g_poolChains++] = chain;
    kept = true;
  }
  ::ReleaseSRWLockExclusive(&g_poolLock);
  if (!kept) FreePackets(chain.first);
}

Chain PoolTake() {
  Chain chain{nullptr, 0};
  ::AcquireSRWLockExclusive(&g_poolLock);
  if (g_poolChains > 0) chain = g_pool[--g_poolChains];
  ::ReleaseSRWLockExclusive(&g_poolLock);
  return chain;
}

Chain EmptyStock(CStock& stock) {
  stock.lock.Lock();
  const Chain packets = stock.packets;
  stock.packets = Chain{nullptr, 0};
  stock.lock.Unlock();
  return packets;
}

// The slot's callback: as a thread ends, or as the slot is freed, its stock
// goes back.
void WINAPI GiveBackStock(void* value) {
  if (!value || value == &g_noStock) return;
  CStock* const stock = static_cast<CStock*>(value);
  PoolPut(EmptyStock(*stock));
  stock->claimed.store(false, std::memory_order_release);
}

// The fiber-local slot, allocated on first use and freed as the module goes
// (which runs the callback for every thread still holding a stock), so that
// no thread's end calls into a module no longer there.
struct CStockSlot {
  DWORD index = ::FlsAlloc(GiveBackStock);
  ~CStockSlot() {
    if (index != FLS_OUT_OF_INDEXES) ::FlsFree(index);
  }
};

DWORD StockSlot() {
  static CStockSlot slot;
  return slot.index;
}

// This thread's stock, claimed now if it has none; null when it has none and
// none is free (or the system has no slot to give).
CStock* ThisThreadStock() {
  const DWORD slot = StockSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  void* const value = ::FlsGetValue(slot);
  if (value) return value == &g_noStock ? nullptr : static_cast<CStock*>(value);
  for (CStock& stock : g_stocks)
    if (!stock.claimed.load(std::memory_order_relaxed) && !stock.claimed.exchange(true, std::memory_order_acquire)) {
      if (::FlsSetValue(slot, &stock)) return &stock;
      stock.claimed.store(false, std::memory_order_release);
      return nullptr;
    }
  ::FlsSetValue(slot, &g_noStock);
  return nullptr;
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
  if (frame.data && frame.sizeClass >= kCachedClasses) return false;
  RecycledPacket* packet = static_cast<RecycledPacket*>(object);
  packet->frame = frame;
  if (lane == kReceiveLane)
    return frame.data && Push(&g_received[frame.sizeClass], &packet->link, MaxDepth(frame.sizeClass));
  CStock* const stock = ThisThreadStock();
  if (!stock) return Push(&g_hostPackets, &packet->link, kSharedListDepth);
  Chain full{nullptr, 0};
  stock->lock.Lock();
  // Read under the lock: the last RemoveUser lowers the count before it
  // empties the stocks, so a packet kept here is one it will see.
  const bool kept = g_users.load(std::memory_order_relaxed) > 0;
  if (kept) {
    packet->link.Next = stock->packets.first;
    stock->packets.first = &packet->link;
    if (++stock->packets.count == kChain) {
      full = stock->packets;
      stock->packets = Chain{nullptr, 0};
    }
  }
  stock->lock.Unlock();
  PoolPut(full);
  return kept;
}

RecycledPacket* TakeHostPacket() {
  CStock* const stock = ThisThreadStock();
  if (!stock) return reinterpret_cast<RecycledPacket*>(::InterlockedPopEntrySList(&g_hostPackets));
  stock->lock.Lock();
  SLIST_ENTRY* entry = stock->packets.first;
  if (entry) {
    stock->packets.first = entry->Next;
    --stock->packets.count;
  }
  stock->lock.Unlock();
  if (entry) return reinterpret_cast<RecycledPacket*>(entry);
  // Empty: the first packet of a chain from the pool, the rest the stock's.
  Chain chain = PoolTake();
  if (!chain.first) return nullptr;
  entry = chain.first;
  chain.first = entry->Next;
  --chain.count;
  stock->lock.Lock();
  const bool kept = !stock->packets.first && g_users.load(std::memory_order_relaxed) > 0;
  if (kept) stock->packets = chain;
  stock->lock.Unlock();
  if (!kept) FreePackets(chain.first);
  return reinterpret_cast<RecycledPacket*>(entry);
}

void LeaveThread() {
  const DWORD slot = StockSlot();
  if (slot == FLS_OUT_OF_INDEXES) return;
  void* const value = ::FlsGetValue(slot);
  if (!value) return;
  ::FlsSetValue(slot, nullptr);
  GiveBackStock(value);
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
  for (CStock& stock : g_stocks) FreePackets(EmptyStock(stock).first);
  for (Chain chain = PoolTake(); chain.first; chain = PoolTake()) FreePackets(chain.first);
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
