// CSendWorker: the send thread of one client, the only writer of its socket.
// Send only queues the packet and releases the semaphore by one, so it never
// blocks on the network. The thread writes each frame whole with one send-all
// call before it takes the next, so frames reach the server in Send order and
// never interleave. After a complete write the packet goes to the host's send
// hook, if one is installed, or is destroyed. A failed or short write destroys
// the packet and ends the thread; later packets stay queued until Release.
#pragma once

#include "client/packet_queue.h"
#include "sync/handles.h"

class CKorvane;

class CSendWorker {
 public:
  explicit CSendWorker(CKorvane* owner);
  // Closes the thread handle and the semaphore, and destroys the packets never
  // sent. The thread must have ended (CKorvane joins it first).
  ~CSendWorker();
  CSendWorker(const CSendWorker&) = delete;
  CSendWorker& operator=(const CSendWorker&) = delete;

  bool Start();  // the semaphore first, then the thread
  // Queues the packet, then wakes the thread: a woken thread always finds it.
  BOOL Enqueue(IPacket* packet);
  DWORD Stop(DWORD timeoutMs);

  static DWORD WINAPI SendThreadProc(void* worker);

  CKorvane* const m_pOwner;
  HANDLE m_hThread;
  CPacketQueue m_queue;
  CSemaphoreHandle m_semaphore;  // counts the queued packets not yet taken
  volatile LONG m_running;

 private:
  DWORD Run();
};
