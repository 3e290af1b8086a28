// CSendWorker: the send thread of one client, the only writer of its socket.
//
// Send only queues the packet (waking the thread when the queue goes from
// empty to non-empty), so it never blocks on the network. The thread sleeps
// until packets are queued or a stop is asked, takes everything queued at
// once and writes it in as few calls as the batch allows: frames up to
// kCopyLimit bytes are copied side by side into a staging buffer, larger ones
// are gathered straight from their packets, up to kMaxBuffers pieces per
// call. Frames leave in Send order, each whole and never interleaved. After a
// write, each packet whose whole frame went out goes, in order, to the host's
// send hook if one is installed, or is destroyed.
//
// The thread ends on a failed write (the packet it cut is destroyed, the ones
// before it are hooked as usual), on a packet never filled (nothing of it is
// written; the ones before it are written and hooked), or on a stop, seen
// while it sleeps and between two writes. Packets not written stay queued
// until the worker is destroyed.
#pragma once

#include "util/platform.h"

#include "client/packet_queue.h"
#include "client/worker.h"
#include "korvane.h"
#include "net/net_socket.h"

class CSendWorker : public CWorker {
 public:
  // `socket` and the hook slot `hook` belong to the client and outlive the
  // worker; the slot is read before each batch's packets are handed on.
  CSendWorker(CNetSocket& socket, ISendHook* const& hook);
  ~CSendWorker();  // destroys the packets never sent

  bool Start();
  void Enqueue(IPacket* packet);
  void RequestStop();

  static DWORD WINAPI SendThreadProc(void* worker);

  static const unsigned int kCopyLimit = 1024;
  static const unsigned int kStagingSize = 64 * 1024;
  static const unsigned int kMaxBuffers = 256;

 private:
  DWORD Run();
  bool WriteBatch(CPacket* batch);

  CNetSocket& m_socket;
  ISendHook* const& m_hook;
  CPacketQueue m_queue;
  char* m_pStaging;  // kStagingSize bytes
};
