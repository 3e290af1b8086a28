#include "client/client.h"

#include <cstring>

#include "client/packet.h"
#include "client/packet_blocks.h"
#include "log/log.h"

IKorvane* CreateKorvane() { return new CKorvane; }

CKorvane::CKorvane()
    : m_pSocket(nullptr),
      m_pRecvWorker(nullptr),
      m_pSendWorker(nullptr),
      m_reservedBlock(),
      m_hRecvEvent(nullptr),
      m_connected(0) {
  packet_blocks::AddUser();
}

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
  delete m_pSendWorker;
  m_pSendWorker = nullptr;
  delete m_pRecvWorker;
  m_pRecvWorker = nullptr;
  delete m_pSocket;
  m_pSocket = nullptr;
  if (m_hRecvEvent) ::CloseHandle(m_hRecvEvent);
  m_hRecvEvent = nullptr;
  packet_blocks::RemoveUser();  // after the last packet this client frees
}

// Release without Stop, or after a Stop that timed out, would free what the
// threads still use; so both threads are ended and joined first. A thread
// blocked in a socket call (a send to a server that never reads) is let go by
// shutting the socket down and cancelling the I/O pending on it (Wine's
// blocking send ends on neither shutdown nor closesocket, only on a cancel),
// so Release never hangs on the network.
void CKorvane::EndThreads() {
  HANDLE threads[2];
  DWORD count = 0;
  auto ask = [&](auto* worker) {
    if (!worker || !worker->m_hThread) return;
    worker->RequestStop();
    threads[count++] = worker->m_hThread;
  };
  ask(m_pSendWorker);
  ask(m_pRecvWorker);
  if (count == 0 || ::WaitForMultipleObjects(count, threads, TRUE, 0) != WAIT_TIMEOUT) return;
  const SOCKET socket = m_pSocket->m_socket;
  if (socket != 0 && socket != INVALID_SOCKET) {
    ::shutdown(socket, SD_BOTH);
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
  }
  ::WaitForMultipleObjects(count, threads, TRUE, INFINITE);
}

// A client starts once: a second Start (after success or failure) is refused
// and leaves the existing connection, workers and event as they are.
// Text that inet_addr cannot read, and the limited broadcast address it
// stands for, are refused before any socket is made: nothing is connected to
// 255.255.255.255.
bool CKorvane::Start(const char* ip, unsigned short port) {
  if (m_pSocket) return false;
  m_pSocket = new CNetSocket;
  m_pRecvWorker = new CRecvWorker(*m_pSocket, m_hRecvEvent, m_connected);
  m_pSendWorker = new CSendWorker(*m_pSocket, m_pSendHook);
  m_hRecvEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_hRecvEvent) return false;
  if (!HoldWinsock()) return false;
  sockaddr_in peer;
  if (!MakePeerAddress(ip, port, &peer)) return false;
  if (!m_pSocket->Create(NSK_TCP)) return false;
  if (!m_pSocket->ConnectTo(&peer)) return false;
  if (!m_pSendWorker->Start()) return false;
  // Raised before the receive thread runs, since that thread lowers it when it ends.
  ::InterlockedExchange(&m_connected, 1);
  if (!m_pRecvWorker->Start()) {
    ::InterlockedExchange(&m_connected, 0);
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
  ::InterlockedExchange(&m_connected, 0);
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

LONG CKorvane::IsConnected() { return m_connected; }

void CKorvane::Release() { delete this; }

HANDLE CKorvane::GetRecvEvent() { return m_hRecvEvent; }

void CKorvane::SetLog(ILog* log) { g_pLog = log; }
