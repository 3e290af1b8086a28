#include "client/recv_worker.h"

#include <cstring>
#include <new>

#include "client/packet.h"
#include "net/frame_codec.h"

static_assert(CRecvWorker::kMinBuffer >= 2 * PACKET_MAX_FRAME, "a read always has room beside a partial frame");

CRecvWorker::CRecvWorker(CWorkerSet& set, CNetSocket& socket, HANDLE arrivalEvent, std::atomic<LONG>& connected)
    : CWorker(set),
      m_socket(socket),
      m_hArrival(arrivalEvent),
      m_connected(connected),
      m_pBuffer(static_cast<char*>(::operator new(kMinBuffer))),
      m_capacity(kMinBuffer),
      m_have(0) {}

CRecvWorker::~CRecvWorker() { ::operator delete(m_pBuffer); }

bool CRecvWorker::Start() {
  if (!m_io.Create() || !m_queue.Create()) return false;
  return StartThread(RecvThreadProc, this, kStackReserve);
}

DWORD WINAPI CRecvWorker::RecvThreadProc(void* worker) {
  CRecvWorker* const self = static_cast<CRecvWorker*>(worker);
  const ThreadExit exit = self->TakeExit();
  if (self->Run()) Exit(exit, EndLeftRead, self);
  Exit(exit);
}

// Off the count: touches only the socket and the read's own state, which
// Release keeps until readEnded is set.
void CRecvWorker::EndLeftRead(void* worker) {
  CRecvWorker* const self = static_cast<CRecvWorker*>(worker);
  const HANDLE ended = self->Set().readEnded.GetHandle();
  self->m_io.EndLeftRead(self->m_socket);
  ::SetEvent(ended);
}

bool CRecvWorker::Run() {
  const HANDLE stop = StopEvent();
  bool more = Running();
  bool left = false;
  while (more) {
    const unsigned int space = m_capacity - m_have;
    const CSocketIo::Result read = m_io.Read(m_socket, m_pBuffer + m_have, space, stop);
    left = read.status == CSocketIo::Status::kLeftPending;
    // Bytes that came with a stop or a failure are delivered before the end.
    more = read.status == CSocketIo::Status::kDone;
    if (read.bytes > 0 && !Deliver(read.bytes)) more = false;
    if (!Running()) more = false;
    if (more && !m_queue.WaitForRoom(stop)) more = false;
    if (more && read.bytes == space && m_capacity < kMaxBuffer) Grow();
  }
  // The end of the receive side wakes a host waiting on the event, for
  // whatever reason it came (a Stop too): after the last frames were queued
  // and the flag lowered, so a host that takes packets until GetPacket gives
  // null and then looks at IsConnected learns of the end at once (release:
  // a host that sees the flag down finds every frame queued).
  m_connected.store(0, std::memory_order_release);
  ::SetEvent(m_hArrival);
  // Before the thread leaves the count, so a Release that sees the count
  // fall sees the flag too.
  if (left) Set().readLeft.store(true, std::memory_order_release);
  return left;
}

// Doubles the buffer, keeping the partial frame it holds. Between reads only:
// no read may be pending into the old one. Without memory for it the buffer
// stays as it is: a larger one only saves reads.
void CRecvWorker::Grow() {
  const unsigned int capacity = 2 * m_capacity;
  char* const buffer = static_cast<char*>(::operator new(capacity, std::nothrow));
  if (!buffer) return;
  std::memcpy(buffer, m_pBuffer, m_have);
  ::operator delete(m_pBuffer);
  m_pBuffer = buffer;
  m_capacity = capacity;
}

CPacket* CRecvWorker::NewPacket(const char* frame) {
  packet_blocks::CRetryWait wait(StopEvent());
  for (;;) {
    if (CPacket* packet = CPacket::NewFromFrame(frame, m_blocks)) return packet;
    if (!wait.Wait()) return nullptr;
  }
}

bool CRecvWorker::Deliver(DWORD got) {
  m_have += got;
  // First the frames' extent (the headers are in cache), then the packets.
  // A header announcing more than PACKET_MAX_BODY bytes breaks the framing:
  // the rest of the stream can no longer be trusted, so the receive side
  // ends after the frames before it, as on a failed read.
  const FrameRun run = FindWholeFrames(m_pBuffer, m_have);
  if (run.count > 0) {
    CArrivalQueue::Batch* batch = CArrivalQueue::NewBatch(static_cast<unsigned int>(run.count), StopEvent());
    if (!batch) return false;
    size_t at = 0;
    for (size_t i = 0; i < run.count; ++i) {
      CPacket* packet = NewPacket(m_pBuffer + at);
      if (!packet) {  // a stop while memory was short: this read's frames are dropped
        batch->count = static_cast<unsigned int>(i);
        CArrivalQueue::Discard(batch);
        return false;
      }
      batch->packets[i] = packet;
      const unsigned int length = static_cast<unsigned int>(packet->GetFrameLength());
      at += length;
      batch->bytes += length + KORVANE_PACKET_COST;
    }
    m_queue.Push(batch);
    ::SetEvent(m_hArrival);
  }
  std::memmove(m_pBuffer, m_pBuffer + run.length, m_have - run.length);
  m_have -= static_cast<unsigned int>(run.length);
  return !run.broken;
}
