// CPacket: one wire frame behind IPacket (the layout is in net/frame_codec.h).
//
// Invariant: when m_pFrame is non-null it holds a complete frame of
// m_header.bodyLength + 8 bytes whose header bytes agree with m_header, and
// bodyLength never exceeds PACKET_MAX_BODY (a received header that announced
// more is cut, in m_header and in the frame alike).
//
// Ownership is a state of the packet's own, changed with one atomic operation
// at each hand-over, so that of two host threads passing the same packet at
// once exactly one wins:
//
//   state     whose          enters by                       leaves by
//   kHost     the host's     CreatePacket, GetPacket, a      Send (-> kQueued), ReleasePacket (-> kFree)
//                            hook's OnPacketSent, a refused
//                            Send
//   kQueued   the client's   Send; the receive thread        the send thread's write (-> kWriting),
//                                                            GetPacket (-> kHost)
//   kWriting  the client's   the send thread's write         written (-> kHost for the hook, or kFree),
//                                                            not written (-> kQueued)
//   kFree     nobody's       every destruction               a new packet made in the block (-> kHost)
//
// The state byte lies past what a recycled block's list entry overwrites, so
// a packet freed into the library's recycled blocks still reads kFree: Send
// and ReleasePacket of it are refused. A block the heap took back, or that a
// new packet reuses, tells nothing: a stale pointer to it is the host's fault.
// A packet's other fields are touched only by the thread of its owner; the
// hand-over through a queue orders them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/platform.h"

#include "client/packet_blocks.h"
#include "korvane.h"
#include "net/frame_codec.h"

class CPacket final : public IPacket {
 public:
  CPacket();
  CPacket(const CPacket&) = delete;
  CPacket& operator=(const CPacket&) = delete;

  bool Fill(unsigned short tag, unsigned int length, const void* data) override;
  unsigned short GetTag() override { return m_header.tag; }
  unsigned short GetBodyLength() override { return m_header.bodyLength; }
  char* GetBody() override { return m_pFrame && !m_noBody ? m_pFrame + PACKET_HEADER_SIZE : nullptr; }
  char* GetFrame() override { return m_pFrame; }
  int GetFrameLength() override { return m_header.bodyLength + PACKET_HEADER_SIZE; }
  void SetParam(unsigned int value) override;
  unsigned int GetParam() override { return m_header.param; }

  // Copies `length` bytes from `data` as the body. Refuses, changing nothing,
  // a length above PACKET_MAX_BODY, a null `data` with a length above 0, and
  // a frame the heap has no block for. An empty body points just past the
  // header. `data` may point into this packet's own frame: the new frame is
  // complete before the old one is freed.
  bool SetBody(const void* data, unsigned int length);
  // Copies a complete frame from memory (which may be this packet's own). A
  // header announcing more than PACKET_MAX_BODY bytes is cut to
  // PACKET_MAX_BODY, and the cut length is written into the copied frame too,
  // so frame and header agree. An empty body leaves GetBody() null. False,
  // changing nothing, for a null frame or one the heap has no block for.
  // Used by the tests, which build packets from wire bytes.
  bool SetFromFrame(const void* frame);

  // A new empty packet for a host thread, in state kHost: a recycled one
  // where there is one, with the frame block it came with kept for the first
  // Fill. Never null: when the heap has no block, it tries again after each
  // pause of a packet_blocks::CRetryWait until one comes free.
  static CPacket* New();
  // A packet in state kQueued holding a copy of the frame at `frame`, whose
  // header announces at most PACKET_MAX_BODY bytes, made from `stash`'s
  // blocks; null when the heap has none.
  static CPacket* NewFromFrame(const void* frame, CBlockStash& stash);
  // Frees a packet the library holds (queued, being written, or taken off a
  // queue being destroyed): it goes back to the lane it was made in, whole
  // where the lane keeps packets, block by block otherwise.
  static void Destroy(IPacket* packet);
  // Destroys a chain linked through m_pNext.
  static void DestroyChain(CPacket* first);

  enum class State : unsigned char { kHost = 0xA1, kQueued = 0xA2, kWriting = 0xA3, kFree = 0xA4 };
  // kHost -> `to` in one atomic step; false, with the state found in *found,
  // when the packet was not the host's.
  bool TakeFromHost(State to, State* found) {
    State expected = State::kHost;
    const bool taken = m_state.compare_exchange_strong(expected, to, std::memory_order_acquire);
    *found = expected;
    return taken;
  }
  // The owner's own change of state. Release: the next owner, which sees the
  // new state, sees every field as the last owner left it.
  void SetState(State state) { m_state.store(state, std::memory_order_release); }
  State GetState() const { return m_state.load(std::memory_order_acquire); }
  // ReleasePacket: frees the packet if it is the host's (kHost -> kFree);
  // false, touching nothing, when it is queued, being written or free.
  static bool ReleaseFromHost(IPacket* packet);

 private:
  // Never run: a packet is made in a block with placement new and ended by
  // Destroy or ReleaseFromHost, which give its blocks back. Private, so that
  // nothing deletes one.
  ~CPacket() = default;
  // Frees the blocks of a packet already marked kFree.
  static void FreeBlocks(CPacket* packet);
  // Host packets' blocks hold a frame of their own after the object;
  // received packets' hold the object alone.
  static unsigned int ObjectClass(packet_blocks::Lane lane) {
    return lane == packet_blocks::kHostLane ? packet_blocks::kHostPacketClass : packet_blocks::kObjectClass;
  }
  static packet_blocks::Block ObjectBlock(CPacket* packet) {
    return {reinterpret_cast<char*>(packet), static_cast<unsigned char>(ObjectClass(packet->m_lane))};
  }
  // The room for a small frame in a host packet's own block.
  char* InlineFrame() { return reinterpret_cast<char*>(this) + sizeof(CPacket); }
  bool HasInlineRoom() const { return m_lane == packet_blocks::kHostLane; }
  // The frame block's size class follows from the header it holds.
  static unsigned int FrameClass(const PacketHeader& header) {
    return packet_blocks::ClassOf(header.bodyLength + PACKET_HEADER_SIZE);
  }
  // The frame's block of its own; none for no frame or one in the packet's block.
  packet_blocks::Block FrameBlock() {
    if (!m_pFrame || (HasInlineRoom() && m_pFrame == InlineFrame())) return {};
    return {m_pFrame, static_cast<unsigned char>(FrameClass(m_header))};
  }

  // Replaces the frame by a new one made from `header` and the
  // header.bodyLength bytes at `body`, then frees the old frame (which `body`
  // may point into). A frame that fits goes in the packet's own block, else
  // in the spare frame when its class fits. False, changing nothing, when
  // the heap has no block for the new frame.
  bool ReplaceFrame(const PacketHeader& header, const void* body);
  // Takes the packet's frame block (or its spare, when it has none), leaving
  // it frameless; a spare beside a frame is freed.
  packet_blocks::Block TakeFrame();

  PacketHeader m_header;
  char* m_pFrame;
  packet_blocks::Block m_spare;  // a frame block kept from recycling, unused; none once Fill ran
  packet_blocks::Lane m_lane;    // where the object was made, and where its blocks go back
  // GetBody is null, not just past the header, for an empty body that came
  // with a copied frame (SetFromFrame and the receive thread).
  bool m_noBody;
  std::atomic<State> m_state;

 public:
  // The next packet of a CPacketQueue or of a batch; the list's owner alone
  // touches it. Linking packets themselves lets a queue take any number of
  // them without allocating.
  CPacket* m_pNext;
};
