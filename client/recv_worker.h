// CRecvWorker: the receive thread of one client, the only reader of its
// socket. It assembles one frame at a time in a fixed 4096-byte buffer, asking
// each recv for exactly the bytes the frame still lacks, so a frame split over
// any number of segments is put together and no read takes bytes of the next.
// Each complete frame becomes a packet on the queue, followed by one SetEvent
// on the client's event.
//
// The thread ends, lowering the client's connected flag, when the server
// closes the connection, a select or recv fails, a header announces more than
// PACKET_MAX_BODY bytes, or Stop has lowered the running flag (seen when a
// wait times out, every 50 microseconds while idle, and after each delivered
// frame). A partial frame is dropped; queued packets stay for the host.
#pragma once

#include "util/platform.h"

#include "client/packet_queue.h"
#include "client/worker.h"

class CRecvWorker : public CWorker {
 public:
  explicit CRecvWorker(CKorvane* owner) : CWorker(owner), m_buffer() {}
  // Destroys the packets the host never took.
  ~CRecvWorker() = default;

  bool Start() { return StartThread(RecvThreadProc); }
  IPacket* Pop() { return m_queue.Pop(); }

  static DWORD WINAPI RecvThreadProc(void* worker);

  char m_buffer[PACKET_MAX_FRAME];  // one frame: header, then body
  CPacketQueue m_queue;

 private:
  DWORD Run();
  bool Collect(SOCKET socket, unsigned int& received, unsigned int wanted);
};
