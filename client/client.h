// CKorvane: the client object behind IKorvane. It owns one connection: the
// socket wrapper, the receive worker, the send worker, the auto-reset arrival
// event and the connected flag.
//
// Lifecycle:
//   created  --Start ok-->  started (both threads run, m_connected 1)
//   started  --server closes / read fails-->  receive side ended (m_connected 0,
//            the event set once more, send thread still runs, received packets
//            stay available)
//   started  --a write fails / a packet never filled-->  send side ended (its
//            queue closed: Send refused with WSAESHUTDOWN; m_connected untouched)
//   started or ended  --Stop-->  stopped (flags lowered, every thread woken
//            from any wait, a blocked write cancelled; threads waited for)
//   any      --Release-->  gone (threads still running are ended and joined first)
// A failed Start leaves what it built for Release. A client starts once.
//
// m_connected is written by Start, Stop and the receive thread and read by
// IsConnected: the receive thread lowers it (release) after queueing its last
// frames, so a host that reads it down (acquire) finds them all. Each worker
// is given, when it is made, the parts of the client it uses: the socket and
// the send hook's slot (send worker); the socket, the event and the flag
// (receive worker).
#pragma once

#include "util/platform.h"

#include <atomic>
#include <memory>

#include "client/recv_worker.h"
#include "client/send_worker.h"
#include "korvane.h"
#include "net/net_socket.h"
#include "sync/handles.h"

class CKorvane : public IKorvane {
 public:
  CKorvane();

  bool Start(const char* ip, unsigned short port) override;
  IPacket* GetPacket() override;
  DWORD Stop(DWORD timeoutMs) override;
  IPacket* CreatePacket() override;
  void ReleasePacket(IPacket** ppPacket) override;
  bool Send(IPacket* packet) override;
  KorvaneReservedBlock* GetReservedBlockInto(KorvaneReservedBlock* result) override;
  LONG IsConnected() override;
  void Release() override;
  HANDLE GetRecvEvent() override;
  void SetLog(ILog* log) override;

  // Follows the eleven operations in the table; Release destroys through it.
  virtual ~CKorvane();

 private:
  friend struct ClientTestAccess;  // tests: the socket, the workers' threads, the layout

  void EndThreads();
  DWORD WaitForThreads(DWORD timeoutMs);

  std::unique_ptr<CNetSocket> m_pSocket;  // null until Start: its presence says Start ran
  std::unique_ptr<CRecvWorker> m_pRecvWorker;
  std::unique_ptr<CSendWorker> m_pSendWorker;
  KorvaneReservedBlock m_reservedBlock;  // 64 zero bytes for the object's whole life
  CEventHandle m_recvEvent;              // auto-reset; made by Start, before the workers
  std::atomic<LONG> m_connected;
  // After the members the host's interface lays out (tests/client/layout_test.cpp):
  CWorkerSet m_threads;      // the workers' stop and done events; made by Start
  bool m_stopAsked = false;  // the threads were asked to end
  bool m_ended = false;      // ... and every one has left the client
};
