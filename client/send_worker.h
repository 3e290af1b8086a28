// CSendWorker: the send thread of one client, the only writer of its socket.
//
// Send only queues the packet (waking the thread when the queue goes from
// empty to non-empty), so it never blocks on the network. The thread sleeps
// until packets are queued or a stop is asked, takes as many, oldest first,
// as one write holds and writes them with one call: frames up to kCopyLimit
// bytes are copied side by side into a staging buffer, larger ones are
// gathered straight from their packets, up to kMaxBuffers pieces per call.
// Frames leave in Send order, each whole and never interleaved. After a
// write, each packet whose whole frame went out goes, in order, to the
// host's send hook if one is installed, or is destroyed.
//
// What is queued is bounded: each packet counts its frame plus
// KORVANE_PACKET_COST bytes from Send until it leaves the client after its
// write, and a Send that would take the count past KORVANE_SEND_QUEUE_LIMIT
// is refused (kFull). Writes are overlapped and wait on the worker's stop
// event as well, so a stop ends a write blocked on a server that never
// reads: the write is cancelled, the packet it cut is destroyed without
// reaching the hook, and the sending direction is shut down, so that the
// server sees the end of the stream rather than more bytes after a cut
// frame.
//
// The thread ends on a failed or stopped write (as above; the packets before
// the cut are hooked as usual), on a packet never filled (nothing of it is
// written; the ones before it are written and hooked), or on a stop, seen
// while it sleeps and between two writes. Its last act closes the queue:
// from then on every Send is refused (kEnded). Packets not written stay
// queued until the worker is destroyed.
#pragma once

#include "util/platform.h"

#include <atomic>

#include "client/packet_queue.h"
#include "client/worker.h"
#include "korvane.h"
#include "net/net_socket.h"
#include "net/socket_io.h"
#include "sync/handles.h"

class CSendWorker : public CWorker {
 public:
  // `socket` and the hook slot `hook` belong to the client and outlive the
  // worker; the slot is read before each batch's packets are handed on.
  CSendWorker(CWorkerSet& set, CNetSocket& socket, ISendHook* const& hook);
  ~CSendWorker();  // destroys the packets never sent

  bool Start();  // the write's event, then the thread

  // What Enqueue did with the packet; every outcome but kQueued leaves it as
  // it was (kBusy and kFreed: not the caller's to begin with).
  enum class EnqueueResult { kQueued, kBusy, kFreed, kFull, kEnded };
  EnqueueResult Enqueue(IPacket* packet);
  // Lowers the flag and wakes the thread from the queue's wait; the client
  // sets the set's stop event, which ends a write in progress.
  void RequestStop();

  static DWORD WINAPI SendThreadProc(void* worker);

  // The thread's stack reservation: the library's own frames take a few KB,
  // and the rest is the host's send hook's (the header says so at
  // OnPacketSent). 1 MB, a Visual C++ executable's default, whatever the
  // host's executable asks for its own threads: a smaller reservation per
  // client lets one process hold more clients.
  static constexpr SIZE_T kStackReserve = 1024 * 1024;

  static const unsigned int kCopyLimit = 1024;
  // The staging buffer starts small, which is all an idle or lightly used
  // client needs, and grows once to the large size the first time a write
  // found it full with more small frames waiting: a busy sender then writes
  // a quarter as often, and under Wine each write is a server round trip.
  static const unsigned int kFirstStagingSize = 64 * 1024;
  static const unsigned int kLargeStagingSize = 256 * 1024;
  static const unsigned int kMaxBuffers = 256;

 private:
  friend struct ClientTestAccess;  // tests: the bytes counted as queued

  // What a queued packet counts against KORVANE_SEND_QUEUE_LIMIT.
  static size_t CostOf(CPacket* packet) { return static_cast<size_t>(packet->GetFrameLength()) + KORVANE_PACKET_COST; }

  // How frames fill one write; the take and Gather both count with it.
  class CWriteRoom;
  DWORD Run();
  bool WriteBatch(CPacket* batch);
  // What Gather put in one write: the pieces, and the frames' bytes and cost.
  struct Gathered {
    DWORD count;
    unsigned int bytes;
    size_t cost;
  };
  // The pieces of one write from `first` on, into `buffers` (gathered->count
  // of them): small frames copied side by side into the staging buffer,
  // larger ones gathered in place, each marked being written. Returns the
  // first packet left out: the piece limits were reached, the batch ended
  // (null), or a packet never filled.
  CPacket* Gather(CPacket* first, WSABUF* buffers, Gathered* gathered);
  // Replaces the staging buffer, between two writes, by one of
  // kLargeStagingSize bytes; keeps the one it has when the heap has none.
  void GrowStaging();
  // After a write that failed or was stopped before `stopped`'s frame was
  // through (`cut` bytes of it went out): the thread is ending.
  void EndCutWrite(CPacket* stopped, CPacket* end, unsigned int cut, CSocketIo::Status status);
  // The packets of a write from `first` up to `end` (`gathered`) whose
  // frames went out whole within `written` bytes leave the client, in
  // order: to the hook, or destroyed. Returns the first that did not, and
  // in *cut how many bytes of its frame went out.
  CPacket* HandOn(CPacket* first, CPacket* end, unsigned int written, const Gathered& gathered, unsigned int* cut);
  // Puts the packets from `first` on (those up to `end` were being written)
  // back at the head of the queue, where they stay: the thread is ending.
  void Requeue(CPacket* first, CPacket* end);

  CNetSocket& m_socket;
  ISendHook* const& m_hook;
  CPacketQueue m_queue;
  // Bytes counted for the packets queued and being written: added by Send,
  // taken off as the packets leave after their write.
  std::atomic<size_t> m_queuedBytes;
  CSocketIo m_io;
  char* m_pStaging;  // m_stagingSize bytes
  unsigned int m_stagingSize;
};
