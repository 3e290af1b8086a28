#include "client/recv_worker.h"

#include <cstring>
#include <new>

#include "net/frame_codec.h"
#include "client/packet.h"
#include "net/socket_calls.h"

static_assert(CRecvWorker::kMinBuffer >= 2 * PACKET_MAX_FRAME, "a read always has room beside a partial frame");

CRecvWorker::CRecvWorker(CNetSocket& socket, const HANDLE& arrivalEvent, volatile LONG& connected)
    : m_socket(socket),
      m_hArrival(arrivalEvent),
      m_connected(connected),
      m_overlapped(),
      m_pBuffer(static_cast<char*>(::operator new(kMinBuffer))),
      m_capacity(kMinBuffer),
      m_have(0) {}

CRecvWorker::~CRecvWorker() { ::operator delete(m_pBuffer); }

bool CRecvWorker::Start() {
  if (!m_stop.Create(TRUE, FALSE, nullptr) || !m_readDone.Create(TRUE, FALSE, nullptr)) return false;
  m_overlapped.hEvent = m_readDone.GetHandle();
  return StartThread(RecvThreadProc, this);
}

void CRecvWorker::RequestStop() {
  LowerRunning();
  if (m_stop.GetHandle()) m_stop.Set();
}

DWORD WINAPI CRecvWorker::RecvThreadProc(void* worker) { return static_cast<CRecvWorker*>(worker)->Run(); }

DWORD CRecvWorker::Run() {
  const SOCKET socket = m_socket.m_socket;
  bool more = m_running != 0;
  while (more) {
    DWORD got = 0;
    const unsigned int space = m_capacity - m_have;
    more = Read(socket, &got) == ReadResult::kMore;
    if (got > 0 && !Deliver(got)) more = false;
    if (!m_running) more = false;
    if (more && got == space && m_capacity < kMaxBuffer) Grow();
  }
  // The end of the receive side wakes a host waiting on the event, for
  // whatever reason it came (a Stop too): after the last frames were queued
  // and the flag lowered, so a host that takes packets until GetPacket gives
  // null and then looks at IsConnected learns of the end at once.
  ::InterlockedExchange(&m_connected, 0);
  ::SetEvent(m_hArrival);
  return 0;
}

// One read into the buffer's free space. kEnd also when the peer has closed
// (0 bytes) or the read failed; kLast when a stop came while the read was
// pending but the read had already taken bytes, which are then delivered.
CRecvWorker::ReadResult CRecvWorker::Read(SOCKET socket, DWORD* got) {
  WSABUF space = {m_capacity - m_have, m_pBuffer + m_have};
  DWORD flags = 0;
  if (g_socketCalls.wsaRecv(socket, &space, 1, got, &flags, &m_overlapped, nullptr) == 0)
    return *got > 0 ? ReadResult::kMore : ReadResult::kEnd;
  if (::WSAGetLastError() != WSA_IO_PENDING) return ReadResult::kEnd;
  const HANDLE waits[2] = {m_readDone.GetHandle(), m_stop.GetHandle()};
  const bool stop = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0;
  // On a stop (or a failed wait) the read is cancelled and then waited for:
  // the buffer may not be touched while the system can still write into it.
  if (stop) ::CancelIoEx(reinterpret_cast<HANDLE>(socket), &m_overlapped);
  if (!::WSAGetOverlappedResult(socket, &m_overlapped, got, stop ? TRUE : FALSE, &flags) || *got == 0) {
    *got = 0;
    return ReadResult::kEnd;
  }
  return stop ? ReadResult::kLast : ReadResult::kMore;
}

// Doubles the buffer, keeping the partial frame it holds. Between reads only:
// no read may be pending into the old one.
void CRecvWorker::Grow() {
  const unsigned int capacity = 2 * m_capacity;
  // Retried until memory comes free, as every allocation of this thread is.
  char* const buffer = static_cast<char*>(packet_blocks::AllocateRetrying(capacity));
  std::memcpy(buffer, m_pBuffer, m_have);
  ::operator delete(m_pBuffer);
  m_pBuffer = buffer;
  m_capacity = capacity;
}

// Turns every whole frame in the buffer into a packet and queues them as one
// batch with one SetEvent. False when a header breaks the framing.
bool CRecvWorker::Deliver(DWORD got) {
  m_have += got;
  // First the frames' extent (the headers are in cache), then the packets.
  // A header announcing more than PACKET_MAX_BODY bytes breaks the framing:
  // the rest of the stream can no longer be trusted, so the receive side
  // ends after the frames before it, as on a failed read.
  const FrameRun run = FindWholeFrames(m_pBuffer, m_have);
  if (run.count > 0) {
    CArrivalQueue::Batch* batch = CArrivalQueue::NewBatch(static_cast<unsigned int>(run.count));
    size_t at = 0;
    for (size_t i = 0; i < run.count; ++i) {
      batch->packets[i] = CPacket::NewFromFrame(m_pBuffer + at, m_blocks);
      at += static_cast<size_t>(batch->packets[i]->GetFrameLength());
    }
    m_queue.Push(batch);
    ::SetEvent(m_hArrival);
  }
  std::memmove(m_pBuffer, m_pBuffer + run.length, m_have - run.length);
  m_have -= static_cast<unsigned int>(run.length);
  return !run.broken;
}
