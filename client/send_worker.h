// CSendWorker: the send thread of one client, the only writer of its socket.
// Send only queues the packet and releases the semaphore by one, so it never
// blocks on the network. The thread writes each frame whole with one send-all
// call before it takes the next, so frames reach the server in Send order and
// never interleave. After a complete write the packet goes to the host's send
// hook, if one is installed, or is destroyed. A failed or short write destroys
// the packet and ends the thread; later packets stay queued until Release.
#pragma once

#include "sync/handles.h"

#include "client/packet_queue.h"
#include "client/worker.h"

class CSendWorker : public CWorker {
 public:
  explicit CSendWorker(CKorvane* owner) : CWorker(owner) {}
  // Closes the semaphore and destroys the packets never sent.
  ~CSendWorker() = default;

  bool Start();  // the semaphore first, then the thread
  // Queues the packet, then wakes the thread: a woken thread always finds it.
  BOOL Enqueue(IPacket* packet);

  static DWORD WINAPI SendThreadProc(void* worker);

  CPacketQueue m_queue;
  CSemaphoreHandle m_semaphore;  // counts the queued packets not yet taken

 private:
  DWORD Run();
};
