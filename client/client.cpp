#include "client/client.h"

#include <cstring>

#include "client/packet.h"
#include "client/packet_blocks.h"
#include "log/log.h"

IKorvane* CreateKorvane() { return new CKorvane; }

CKorvane::CKorvane() : m_reservedBlock(), m_connected(0) { packet_blocks::AddUser(); }

CKorvane::~CKorvane() {
  EndThreads();
  // The hook goes first, while every operation of the client still works:
  // its destructor may give back the packets it holds with ReleasePacket.
  // It is deleted through slot 0 with flags 1, the platform's deleting
  // destructor, whichever compiler built it.
  if (ISendHook* hook = m_pSendHook) {
    m_pSendHook = nullptr;
    hook->DeletingDestructor(1);
  }
  m_pSendWorker.reset();
  m_pRecvWorker.reset();
  m_pSocket.reset();
  m_recvEvent.Close();
  packet_blocks::RemoveUser();  // after the last packet this client frees
}

// Release without Stop, or after a Stop that timed out, would free what the
// threads still use; so both threads are ended and joined first. A thread
// blocked in a socket call (a send to a server that never reads) is let go by
// aborting the socket's calls (shut down, I/O cancelled), so Release never
// hangs on the network.
void CKorvane::EndThreads() {
  HANDLE threads[2];
  DWORD count = 0;
  auto ask = [&](auto* worker) {
    if (!worker || !worker->Started()) return;
    worker->RequestStop();
    threads[count++] = worker->ThreadHandle();
  };
  ask(m_pSendWorker.get());
  ask(m_pRecvWorker.get());
  if (count == 0 || ::WaitForMultipleObjects(count, threads, TRUE, 0) != WAIT_TIMEOUT) return;
  m_pSocket->Abort();
  ::WaitForMultipleObjects(count, threads, TRUE, INFINITE);
}

// A client starts once: a second Start (after success or failure) is refused
// and leaves the existing connection, workers and event as they are. The
// event is made first and handed to the receive worker as it is made. Text
// that inet_addr cannot read, and the limited broadcast address it stands
// for, are refused before any socket is made: nothing is connected to
// 255.255.255.255.
bool CKorvane::Start(const char* ip, unsigned short port) {
  if (m_pSocket) return false;
  m_pSocket.reset(new CNetSocket);
  if (!m_recvEvent.Create(FALSE, FALSE, nullptr)) return false;
  m_pRecvWorker.reset(new CRecvWorker(*m_pSocket, m_recvEvent.GetHandle(), m_connected));
  m_pSendWorker.reset(new CSendWorker(*m_pSocket, m_pSendHook));
  if (!HoldWinsock()) return false;
  sockaddr_in peer;
  if (!MakePeerAddress(ip, port, &peer)) return false;
  if (!m_pSocket->Create(NSK_TCP)) return false;
  if (!m_pSocket->ConnectTo(&peer)) return false;
  if (!m_pSendWorker->Start()) return false;
  // Raised before the receive thread runs, since that thread lowers it when it ends.
  m_connected.store(1, std::memory_order_release);
  if (!m_pRecvWorker->Start()) {
    m_connected.store(0, std::memory_order_release);
    return false;
  }
  return true;
}

// Before Start there is no queue: null.
IPacket* CKorvane::GetPacket() { return m_pRecvWorker ? m_pRecvWorker->Pop() : nullptr; }

// Before Start there is no thread to wait for: WAIT_FAILED, touching nothing.
// Both threads are asked to end before either is waited for, so the two
// waits overlap.
DWORD CKorvane::Stop(DWORD timeoutMs) {
  if (!m_pSendWorker || !m_pRecvWorker) return WAIT_FAILED;
  m_connected.store(0, std::memory_order_release);
  m_pSendWorker->RequestStop();
  m_pRecvWorker->RequestStop();
  m_pSendWorker->Wait(timeoutMs);
  return m_pRecvWorker->Wait(timeoutMs);
}

IPacket* CKorvane::CreatePacket() { return CPacket::New(); }

void CKorvane::ReleasePacket(IPacket** ppPacket) {
  if (*ppPacket) CPacket::Destroy(*ppPacket);
  *ppPacket = nullptr;
}

// Without a send thread (never started, or a Start that failed before it)
// nothing would ever write the packet: false, and it stays the caller's.
bool CKorvane::Send(IPacket* packet) {
  if (!packet || !m_pSendWorker || !m_pSendWorker->Started()) return false;
  m_pSendWorker->Enqueue(packet);
  return true;
}

KorvaneReservedBlock* CKorvane::GetReservedBlockInto(KorvaneReservedBlock* result) {
  *result = m_reservedBlock;
  return result;
}

LONG CKorvane::IsConnected() { return m_connected.load(std::memory_order_acquire); }

void CKorvane::Release() { delete this; }

HANDLE CKorvane::GetRecvEvent() { return m_recvEvent.GetHandle(); }

void CKorvane::SetLog(ILog* log) { g_pLog = log; }
