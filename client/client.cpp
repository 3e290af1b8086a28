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
// threads still use; so both threads are asked to end and waited for first.
// Each wakes from wherever it waits on the network (a write to a server that
// never reads, a read from one that never sends) through the stop event, so
// Release never hangs on the network; it waits for a send hook that is
// running, which is the host's own code. Then, when the receive thread left
// the count with its read still pending, for that read's cancel to land
// (client/worker.h): the socket and the read's buffer stay until it has.
void CKorvane::EndThreads() {
  if (!m_ended) WaitForThreads(INFINITE);
  if (m_threads.readLeft.load(std::memory_order_acquire))
    ::WaitForSingleObject(m_threads.readEnded.GetHandle(), INFINITE);
}

// Asks every thread the client started to end, once, then waits until the
// last has left the client, one time-out for the whole wait. WAIT_FAILED
// when none was started.
DWORD CKorvane::WaitForThreads(DWORD timeoutMs) {
  const bool send = m_pSendWorker && m_pSendWorker->Started();
  const bool recv = m_pRecvWorker && m_pRecvWorker->Started();
  if (!send && !recv) return WAIT_FAILED;
  if (!m_stopAsked) {
    if (send) m_pSendWorker->RequestStop();
    if (recv) m_pRecvWorker->RequestStop();
    m_threads.stop.Set();
    m_stopAsked = true;
  }
  const DWORD waited = ::WaitForSingleObject(m_threads.done.GetHandle(), timeoutMs);
  m_ended = waited == WAIT_OBJECT_0;
  return waited;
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
  if (!m_recvEvent.Create(FALSE, FALSE, nullptr) || !m_threads.Create()) return false;
  m_pRecvWorker.reset(new CRecvWorker(m_threads, *m_pSocket, m_recvEvent.GetHandle(), m_connected));
  m_pSendWorker.reset(new CSendWorker(m_threads, *m_pSocket, m_pSendHook));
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

// WAIT_OBJECT_0 only once every thread the client started has left the
// client's count (client/worker.h): none runs the hook or changes what the
// host sees any more; a read left pending is cancelled after, and Release
// waits for it. One time-out covers the whole call. After a Start that
// failed with the send thread running and no receive thread, that is the
// send thread alone.
DWORD CKorvane::Stop(DWORD timeoutMs) {
  if (!m_pSendWorker || !m_pRecvWorker) return WAIT_FAILED;
  m_connected.store(0, std::memory_order_release);
  return WaitForThreads(timeoutMs);
}

IPacket* CKorvane::CreatePacket() { return CPacket::New(); }

// A packet that is queued or being written is the client's, and one already
// freed is nobody's: both are left alone, so that a host that releases after
// every false Send cannot free a queued packet.
void CKorvane::ReleasePacket(IPacket** ppPacket) {
  if (!ppPacket || !*ppPacket) return;
  if (CPacket::ReleaseFromHost(*ppPacket)) *ppPacket = nullptr;
}

// Every false sets the thread's last error to its reason; the packet then
// stays the caller's, except for ERROR_BUSY, where it was the client's all
// along.
bool CKorvane::Send(IPacket* packet) {
  DWORD error;
  if (!packet) {
    error = ERROR_INVALID_PARAMETER;
  } else if (!m_pSendWorker || !m_pSendWorker->Started()) {
    error = WSAENOTCONN;  // never started, or a Start that failed before the send thread
  } else {
    switch (m_pSendWorker->Enqueue(packet)) {
      case CSendWorker::EnqueueResult::kQueued: return true;
      case CSendWorker::EnqueueResult::kFull: error = WSAEWOULDBLOCK; break;
      case CSendWorker::EnqueueResult::kEnded: error = WSAESHUTDOWN; break;
      case CSendWorker::EnqueueResult::kBusy: error = ERROR_BUSY; break;
      default: error = ERROR_INVALID_HANDLE; break;  // kFreed
    }
  }
  ::SetLastError(error);
  return false;
}

KorvaneReservedBlock* CKorvane::GetReservedBlockInto(KorvaneReservedBlock* result) {
  *result = m_reservedBlock;
  return result;
}

LONG CKorvane::IsConnected() { return m_connected.load(std::memory_order_acquire); }

void CKorvane::Release() { delete this; }

HANDLE CKorvane::GetRecvEvent() { return m_recvEvent.GetHandle(); }

void CKorvane::SetLog(ILog* log) { g_pLog = log; }
