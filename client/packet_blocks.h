// The memory of packets: packet objects and frames, recycled between the
// threads that free them and the threads that make them, so that a busy
// connection does not pass every block through the heap's one lock.
//
// Blocks come in size classes of 32-byte steps (a block for n bytes holds n
// rounded up to 32), so a waiting packet costs its frame plus at most 31
// bytes, the packet object and the heap's bookkeeping. Blocks of the
// kCachedClasses smallest classes (up to 256 bytes: packet objects and small
// frames, where the heap costs more than the copy) are cached; larger ones
// come from the heap and go back to it, so that no class holds memory that
// only frames of its one size can use.
//
// A destroyed packet goes back whole where it can: its object's block with
// its frame's block still attached (a host packet's small frame lives in the
// object's own block, kInlineFrameBytes), so that the next packet costs no
// allocation and the thread that frees it touches only the object. Packets
// made by a receive thread go to a list per cached frame class, which only
// receive threads draw on; packets made by host threads (with a cached frame
// class or none) go to the freeing thread's stock, handed between threads in
// chains and up to about kMaxRecycledHostPackets in all, which CreatePacket
// draws on (Fill uses the frame a packet came with when its size class
// fits). Other cached blocks go back one by one to a list per lane (host,
// receive) and class. Keeping the
// lanes apart keeps a list from being emptied by a thread that does not give
// back.
//
// Every other list is a process-wide lock-free list (an interlocked singly
// linked list), kept while at least one client lives and up to kCachedBytesPerClass
// per class; beyond that, and while no client lives, blocks go back to the
// heap. When the last client is released every cached block is freed, so a
// process without clients holds nothing here. A receive thread takes a whole
// list at once into a CBlockStash of its own and allocates from it without
// atomic operations, so it holds no more than its packets brought back; host
// threads take one block or packet at a time. Allocation takes from a list
// or from the heap and never throws: when the heap has nothing, the block
// comes back null and the caller decides whether to give up (Fill) or to try
// again after a CRetryWait (CreatePacket, the receive thread).
#pragma once

#include <cstddef>

#include "util/platform.h"

namespace packet_blocks {

const unsigned int kGranule = 32;
const unsigned int kClasses = 4096 / kGranule;  // blocks of 32 to 4096 bytes
const size_t kCachedBytesPerClass = 256 * 1024;
// Blocks of up to 256 bytes are cached: for them, and for the packets that
// carry such frames, the heap's cost outweighs the copy's.
const unsigned int kCachedClasses = 8;
// About half of an x86 client's send queue of small frames: a host that
// sends faster than the connection fills the queue and waits while the send
// thread frees what it wrote, then makes as many packets again, and with
// 1,024 kept most of them went through the heap (a fifth of the two
// threads' time). The packets kept are ones the host had live at once, up
// to 16,384 of frames of at most 256 bytes (about 2.5 MB with 64-byte
// bodies, 6 MB at most), kept while a client lives.
const unsigned short kMaxRecycledHostPackets = 16384;

// The class of a block for `bytes` bytes (1 to 4096).
constexpr unsigned int ClassOf(size_t bytes) { return static_cast<unsigned int>((bytes - 1) / kGranule); }

// The class of packet objects' blocks, checked against sizeof(CPacket) where
// that is known: 32 bytes hold the object of a 32-bit build, 64 a 64-bit one.
const unsigned int kObjectClass = sizeof(void*) == 4 ? 0 : 1;
// A host packet's block holds its object and, right after it, room for a
// frame of up to kInlineFrameBytes (bodies of up to 88 bytes): a small
// frame is then no second block, and the thread that writes it and the one
// that sends it share one block's lines instead of two blocks'. 96 bytes: a
// 64-byte body's packet then takes one block of the size its object and its
// frame took as two (128 bytes on x86); a larger frame leaves that room unused.
const unsigned int kInlineFrameBytes = 96;
const unsigned int kHostPacketClass = kObjectClass + kInlineFrameBytes / kGranule;
static_assert(kInlineFrameBytes % kGranule == 0 && kHostPacketClass < kCachedClasses,
              "host packets' blocks are of a cached class");

// A block and the size class it was made in: they always travel together,
// since a block goes back to its own class's list. No block: null data.
struct Block {
  char* data;
  unsigned char sizeClass;
};
static_assert(kClasses <= 256, "a size class fits in a Block");

// A packet object's block while it waits to be reused, its frame attached
// (or none).
struct RecycledPacket {
  SLIST_ENTRY link;
  Block frame;
};

enum Lane : unsigned char { kHostLane = 0, kReceiveLane = 1 };

// A block of the class, from the lane's list or the heap; null data when the
// heap has none.
Block Allocate(Lane lane, unsigned int sizeClass);
void Free(Block block, Lane lane);
// The whole cached list of a class, now the caller's (null when empty), and
// a new block from the heap (null data when it has none): the two halves of
// Allocate, for CBlockStash.
SLIST_ENTRY* TakeList(Lane lane, unsigned int sizeClass);
Block NewBlock(unsigned int sizeClass);

// ::operator new(bytes) for the threads that have no caller to report a
// failure to, tried again after each CRetryWait until it succeeds; null only
// when `stop` (see CRetryWait) was set first. Free with ::operator delete.
void* AllocateRetrying(size_t bytes, HANDLE stop);

// Keeps a destroyed packet's object block with its frame block (or none)
// attached, for reuse. False when the lane keeps no such packet or its list
// is full, or no client lives: the caller then frees the blocks.
bool Recycle(Lane lane, void* object, Block frame);
// One recycled host packet from this thread's stock, or null.
RecycledPacket* TakeHostPacket();
// Gives this thread's stock of recycled host packets back now, as its end
// would: for the library's threads, before they leave the client's code.
void LeaveThread();
// Every recycled received packet whose frame is of `frameClass`, as a list.
SLIST_ENTRY* TakeReceivedPackets(unsigned int frameClass);

// Clients in the process: blocks are cached only while one lives.
void AddUser();
void RemoveUser();  // the last one frees every cached block

// The pause between two tries of an allocation that failed, so that a thread
// short of memory sleeps instead of spinning: kFirstRetryWaitMs after the
// first failure, twice as long after each further one, up to
// kLastRetryWaitMs. A wait with a `stop` event ends at once when the event is
// set, and Wait then says to give up: a stopping client never waits for
// memory. Without one (null) it is a plain sleep, and Wait is always true.
class CRetryWait {
 public:
  explicit CRetryWait(HANDLE stop) : m_stop(stop), m_waitMs(kFirstRetryWaitMs) {}
  // Waits the next pause; false when `stop` is set, before or during it.
  bool Wait();

  static const DWORD kFirstRetryWaitMs = 1;
  static const DWORD kLastRetryWaitMs = 64;

 private:
  HANDLE m_stop;
  DWORD m_waitMs;
};

// The wait a CRetryWait makes, ::WaitForSingleObject or ::Sleep: tests
// replace it to see the pauses asked for without waiting them. Not part of
// the host's interface.
extern DWORD (*g_retryWaitCall)(HANDLE stop, DWORD ms);

}  // namespace packet_blocks

// One receive thread's private supply of receive-lane blocks and packets,
// refilled a whole list at a time. Used by one thread at a time; gives its
// blocks back when destroyed.
class CBlockStash {
 public:
  CBlockStash();
  ~CBlockStash();
  CBlockStash(const CBlockStash&) = delete;
  CBlockStash& operator=(const CBlockStash&) = delete;

  // A block of the class; null data when the heap has none.
  packet_blocks::Block Allocate(unsigned int sizeClass);
  // A recycled packet whose frame block is of `frameClass`, or null.
  packet_blocks::RecycledPacket* TakePacket(unsigned int frameClass);

 private:
  SLIST_ENTRY* m_pFree[packet_blocks::kCachedClasses];
  SLIST_ENTRY* m_pPackets[packet_blocks::kCachedClasses];
};
