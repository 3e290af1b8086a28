// CPacket: one wire frame behind IPacket (the layout is in net/frame_codec.h).
//
// Invariant: when m_pFrame is non-null it holds a complete frame of
// bodyLength + 8 bytes whose first 8 bytes equal m_header, and bodyLength
// never exceeds PACKET_MAX_BODY. A packet is used by one thread at a time;
// handing it over through a CPacketQueue is the only synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/platform.h"

#include "client/packet_blocks.h"
#include "korvane.h"
#include "net/frame_codec.h"

class CPacket final : public IPacket {
 public:
  CPacket();
  // Not virtual: the library destroys packets through the concrete type.
  ~CPacket();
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
  // a length above PACKET_MAX_BODY. An empty body points just past the header.
  // `data` may point into this packet's own frame: the new frame is complete
  // before the old one is freed.
  bool SetBody(const void* data, unsigned int length);
  // Copies a complete frame from memory (which may be this packet's own). A
  // header announcing more than PACKET_MAX_BODY bytes is cut to
  // PACKET_MAX_BODY, and the cut length is written into the copied frame too,
  // so frame and header agree. An empty body leaves GetBody() null.
  bool SetFromFrame(const void* frame);

  // A new empty packet for a host thread: a recycled one where there is one,
  // with the frame block it came with kept for the first Fill. Never fails
  // (see packet_blocks.h).
  static CPacket* New();
  // A packet holding a copy of the frame at `frame`, whose header announces
  // at most PACKET_MAX_BODY bytes, made from `stash`'s blocks.
  static CPacket* NewFromFrame(const void* frame, CBlockStash& stash);
  // Gives the packet back to the lane it was made in: whole where the lane
  // keeps packets, block by block otherwise.
  static void Destroy(IPacket* packet);
  // Destroys a chain linked through m_pNext.
  static void DestroyChain(CPacket* first);

  // Packet objects and their frames live in the recycled blocks of
  // packet_blocks.h; Destroy, not delete, gives them back.
  static void* operator new(size_t size) {
    return NewObjectBlock(packet_blocks::Allocate(packet_blocks::kHostLane, packet_blocks::ClassOf(size)));
  }
  static void* operator new(size_t size, CBlockStash& stash) {
    return NewObjectBlock(stash.Allocate(packet_blocks::ClassOf(size)));
  }
  static void* operator new(size_t, packet_blocks::RecycledPacket* block) { return block; }
  static void operator delete(void* block) { packet_blocks::Free(ObjectBlock(block), packet_blocks::kHostLane); }
  static void operator delete(void* block, CBlockStash&) {
    packet_blocks::Free(ObjectBlock(block), packet_blocks::kReceiveLane);
  }
  static void operator delete(void*, packet_blocks::RecycledPacket*) {}

 private:
  static void* NewObjectBlock(packet_blocks::Block block) { return block.data; }
  static packet_blocks::Block ObjectBlock(void* object) {
    return {static_cast<char*>(object), static_cast<unsigned char>(packet_blocks::kObjectClass)};
  }
  // The frame block's size class follows from the header it holds.
  static unsigned int FrameClass(const PacketHeader& header) {
    return packet_blocks::ClassOf(header.bodyLength + PACKET_HEADER_SIZE);
  }
  packet_blocks::Block FrameBlock() const { return {m_pFrame, static_cast<unsigned char>(FrameClass(m_header))}; }

  // Replaces the frame by a new one made from `header` and the
  // header.bodyLength bytes at `body`, then frees the old frame (which `body`
  // may point into). Uses the spare frame when its class fits.
  void ReplaceFrame(const PacketHeader& header, const void* body);
  // Takes the packet's frame (or its spare, when it has none), leaving it
  // frameless; a spare beside a frame is freed.
  packet_blocks::Block TakeFrame();

  PacketHeader m_header;
  char* m_pFrame;
  packet_blocks::Block m_spare;  // a frame block kept from recycling, unused; none once Fill ran
  packet_blocks::Lane m_lane;    // where the object was made, and where its blocks go back
  // GetBody is null, not just past the header, for an empty body that came
  // with a copied frame (SetFromFrame and the receive thread).
  bool m_noBody;

 public:
  // The next packet of a CPacketQueue or of a batch; the list's owner alone
  // touches it. Linking packets themselves lets a queue take any number of
  // them without allocating.
  CPacket* m_pNext;
};
