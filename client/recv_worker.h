// CRecvWorker: the receive thread of one client, the only reader of its
// socket.
//
// The thread keeps one overlapped read pending into its buffer (CSocketIo)
// and sleeps until it completes or a stop is asked (a manual-reset stop
// event), so an idle client costs nothing. Each read takes everything the
// socket holds, up to the buffer's free space; the buffer starts at
// kMinBuffer and doubles, up to kMaxBuffer, whenever a read fills it, since
// each read costs the same few Wine server requests whatever it brings. Every
// whole frame in the buffer then becomes a packet, the packets go onto the
// queue as one batch, and the client's event is set once for them. The
// partial frame at the end stays in the buffer for the next read, so frames
// split across any number of segments are put together and several frames in
// one segment come out in order.
//
// Reading pauses while the frames waiting for the host count more than
// KORVANE_RECV_QUEUE_LIMIT, until the host has taken them down to
// KORVANE_RECV_RESUME_MARK (CArrivalQueue): no read is pending meanwhile, so
// the socket's buffers fill, the TCP window closes and the server's writes
// stall. Nothing is dropped and order is kept. While paused the thread cannot
// see the server go: the end is seen when reading resumes, or at a stop.
//
// Memory that runs out is waited for: a packet or a batch the heap cannot
// give is tried again after each pause of a packet_blocks::CRetryWait, the
// bytes read kept meanwhile, until it comes or a stop is asked; on a stop the
// frames not yet delivered are dropped with the rest of what a stop leaves
// unread. A buffer growth the heap cannot give is simply not made.
//
// The thread ends, lowering the client's connected flag and then setting the
// client's event once more, when the server closes the connection, a read
// fails, a header announces more than PACKET_MAX_BODY bytes (the frames
// before it are delivered, nothing after), or a stop is asked (seen while it
// waits, while it is paused or waits for memory, and after each read). A
// stop that meets a read completing delivers the frames that read brought; one
// that finds the read still pending leaves it so until the thread is off the
// client's count, and then cancels it (client/worker.h). A partial frame is
// dropped; queued packets stay for the host.
#pragma once

#include "util/platform.h"

#include <atomic>

#include "client/arrival_queue.h"
#include "client/packet_blocks.h"
#include "client/worker.h"
#include "net/net_socket.h"
#include "net/socket_io.h"
#include "sync/handles.h"

class CRecvWorker : public CWorker {
 public:
  // `socket`, the arrival event and the connected flag belong to the client
  // and outlive the worker.
  CRecvWorker(CWorkerSet& set, CNetSocket& socket, HANDLE arrivalEvent, std::atomic<LONG>& connected);
  ~CRecvWorker();  // destroys the packets the host never took

  bool Start();  // the worker's events, then the thread
  // Lowers the flag; the client sets the set's stop event, which wakes the
  // thread wherever it waits.
  void RequestStop() { LowerRunning(); }
  IPacket* Pop() { return m_queue.Pop(); }

  static DWORD WINAPI RecvThreadProc(void* worker);

  static const unsigned int kMinBuffer = 64 * 1024;
  static const unsigned int kMaxBuffer = 512 * 1024;
  // The thread's stack reservation. It runs only the library's code (and
  // the system's start and exit frames and DLLs' thread notifications), so
  // it needs far less than a host's default of 1 MB or more: its deepest
  // use, measured over the whole suite (tests/client/recv_stack_test.cpp),
  // is 7 KB on x64, where an allocation that fails is retried after the C++
  // runtime's throw has gone through the system's unwinder, and under 2 KB
  // on x86. 64 KB, the least Windows reserves (its allocation granularity),
  // is nine times that; the tests fail past a quarter of it. (Wine raises
  // every reservation under 1 MB to 1 MB.)
  static constexpr SIZE_T kStackReserve = 64 * 1024;

 private:
  friend struct ClientTestAccess;  // tests: the read buffer's size, once the thread has ended

  // True when a stop left the last read pending (CSocketIo::kLeftPending).
  bool Run();
  // The thread's last work after a stop met its read pending (client/worker.h).
  static void EndLeftRead(void* worker);
  // Turns every whole frame in the buffer into a packet and queues them as
  // one batch with one SetEvent. False when a header breaks the framing, or
  // when a stop came while memory was waited for.
  bool Deliver(DWORD got);
  // The packet for the frame at `frame`, waiting for memory if need be; null
  // once a stop is asked.
  CPacket* NewPacket(const char* frame);
  void Grow();

  CNetSocket& m_socket;
  const HANDLE m_hArrival;
  std::atomic<LONG>& m_connected;
  CSocketIo m_io;
  char* m_pBuffer;          // m_capacity bytes: m_have bytes of frames not yet delivered
  unsigned int m_capacity;  // kMinBuffer to kMaxBuffer
  unsigned int m_have;
  CBlockStash m_blocks;  // the thread's own supply of packet blocks
  CArrivalQueue m_queue;
};
