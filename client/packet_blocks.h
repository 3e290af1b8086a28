// The memory of packets: packet objects and frames, recycled between the
// threads that free them and the threads that make them, so that a busy
// connection does not pass every block through the heap's one lock.
//
// Every block belongs to a size class of 32-byte steps (a block for n bytes
// holds n rounded up to 32), so any block of a class fits anything of that
// class, whichever thread or client freed it, and a waiting packet costs its
// frame plus at most 31 bytes, the packet object and the heap's bookkeeping.
// Freed blocks go onto a process-wide lock-free list per lane and class (an
// interlocked singly linked list) while at least one client lives, up to
// kCachedBytesPerClass per list; beyond that, and while no client lives,
// they go back to the heap. When the last client is released every cached
// block is freed, so a process without clients holds nothing here.
//
// Two lanes keep the lists from being emptied by a thread that does not give
// back: packets made by receive threads return to the receive lane, which
// only receive threads draw on; packets made by host threads return to the
// host lane. A receive thread takes a whole list at once into a CBlockStash
// of its own and allocates from it without atomic operations, so it never
// holds more than its packets brought back; host threads take one block at a
// time.
//
// A packet made by a receive thread whose frame is small (up to
// kRecycledFrameClasses classes, where the cost of a block outweighs that of
// the copy) goes back whole: its object's block with its frame's block still
// attached, on a list per frame class, so that the next frame of that class
// costs no allocation and the thread that frees it touches only the object.
// Larger frames return block by block, so that objects are shared between
// all sizes and a class holds no more objects than its own frames need. Allocation takes a block from its list, or from
// the heap, retrying a failed heap allocation until memory comes free: it
// never fails and never throws.
#pragma once

#include <cstddef>

#include "util/platform.h"

namespace packet_blocks {

const unsigned int kGranule = 32;
const unsigned int kClasses = 4096 / kGranule;  // blocks of 32 to 4096 bytes
const size_t kCachedBytesPerClass = 256 * 1024;

// The class of a block for `bytes` bytes (1 to 4096).
inline unsigned int ClassOf(size_t bytes) { return static_cast<unsigned int>((bytes - 1) / kGranule); }

// The class of packet objects (checked against sizeof(CPacket) where it is known).
const unsigned int kObjectClass = 0;

const unsigned int kRecycledFrameClasses = 8;  // frames of up to 256 bytes

// A packet object's block while it waits to be reused, its frame attached.
struct RecycledPacket {
  SLIST_ENTRY link;
  void* frame;
};

enum Lane : unsigned char { kHostLane = 0, kReceiveLane = 1 };

void* Allocate(Lane lane, unsigned int sizeClass);
void Free(void* block, Lane lane, unsigned int sizeClass);
// The whole cached list of a class, now the caller's (null when empty), and
// a new block from the heap: the two halves of Allocate, for CBlockStash.
SLIST_ENTRY* TakeList(Lane lane, unsigned int sizeClass);
void* NewBlock(unsigned int sizeClass);

// Keeps a receive-lane packet's object block, its frame block of class
// `frameClass` attached, for reuse. False when the frame is too large, the
// list is full or no client lives: the caller then frees both blocks.
bool Recycle(void* object, void* frame, unsigned int frameClass);
SLIST_ENTRY* TakeRecycled(unsigned int frameClass);

// Clients in the process: blocks are cached only while one lives.
void AddUser();
void RemoveUser();  // the last one frees every cached block

}  // namespace packet_blocks

// One receive thread's private supply of receive-lane blocks, refilled a
// whole class list at a time. Used by one thread at a time; gives its blocks
// back when destroyed.
class CBlockStash {
 public:
  CBlockStash();
  ~CBlockStash();
  CBlockStash(const CBlockStash&) = delete;
  CBlockStash& operator=(const CBlockStash&) = delete;

  void* Allocate(unsigned int sizeClass);
  // A recycled packet whose frame block is of `frameClass`, or null.
  packet_blocks::RecycledPacket* TakePacket(unsigned int frameClass);

 private:
  SLIST_ENTRY* m_pFree[packet_blocks::kClasses];
  SLIST_ENTRY* m_pPackets[packet_blocks::kRecycledFrameClasses];
};
