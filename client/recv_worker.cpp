#include "client/recv_worker.h"

#include <cstring>
#include <new>

#include "client/packet.h"
#include "net/frame_codec.h"

static_assert(CRecvWorker::kMinBuffer >= 2 * PACKET_MAX_FRAME, "a read always has room beside a partial frame");

CRecvWorker::CRecvWorker(CNetSocket& socket, HANDLE arrivalEvent, std::atomic<LONG>& connected)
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
  return StartThread(RecvThreadProc, this, kStackReserve);
}

void CRecvWorker::RequestStop() {
  LowerRunning();
  if (m_stop.GetHandle()) m_stop.Set();
}

DWORD WINAPI CRecvWorker::RecvThreadProc(void* worker) { return static_cast<CRecvWorker*>(worker)->Run(); }

DWORD CRecvWorker::Run() {
  bool more = Running();
  while (more) {
    DWORD got = 0;
    const unsigned int space = m_capacity - m_have;
    more = Read(&got) == ReadResult::kMore;
    if (got > 0 && !Deliver(got)) more = false;
    if (!Running()) more = false;
    if (more && got == space && m_capacity < kMaxBuffer) Grow();
  }
  // The end of the receive side wakes a host waiting on the event, for
  // whatever reason it came (a Stop too): after the last frames were queued
  // and the flag lowered, so a host that takes packets until GetPacket gives
  // null and then looks at IsConnected learns of the end at once (release:
  // a host that sees the flag down finds every frame queued).
  m_connected.store(0, std::memory_order_release);
  ::SetEvent(m_hArrival);
  return 0;
}

// One read into the buffer's free space. kEnd also when the peer has closed
// (0 bytes) or the read failed; kLast when a stop came while the read was
// pending but the read had already taken bytes, which are then delivered.
CRecvWorker::ReadResult CRecvWorker::Read(DWORD* got) {
  switch (m_socket.StartRead(m_pBuffer + m_have, m_capacity - m_have, &m_overlapped, got)) {
    case CNetSocket::ReadStart::kDone: return *got > 0 ? ReadResult::kMore : ReadResult::kEnd;
    case CNetSocket::ReadStart::kFailed: *got = 0; return ReadResult::kEnd;
    case CNetSocket::ReadStart::kPending: break;
  }
  // On a stop (or a failed wait) the read is cancelled and then waited for:
  // the buffer may not be touched while the system can still write into it.
  const bool stop = m_socket.WaitRead(&m_overlapped, m_stop.GetHandle()) != CNetSocket::ReadWait::kDone;
  if (stop) m_socket.CancelRead(&m_overlapped);
  if (!m_socket.FinishRead(&m_overlapped, stop, got) || *got == 0) {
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
