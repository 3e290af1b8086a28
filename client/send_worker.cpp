#include "client/send_worker.h"

#include <cstring>

CSendWorker::CSendWorker(CNetSocket& socket, ISendHook* const& hook)
    : m_socket(socket), m_hook(hook), m_pStaging(new char[kStagingSize]) {}

CSendWorker::~CSendWorker() { delete[] m_pStaging; }

// The host's default stack: the thread runs the host's send hook, whose
// needs only the host knows.
bool CSendWorker::Start() { return StartThread(SendThreadProc, this, 0); }

void CSendWorker::Enqueue(IPacket* packet) { m_queue.Push(packet); }

void CSendWorker::RequestStop() {
  LowerRunning();
  m_queue.Wake();
}

DWORD WINAPI CSendWorker::SendThreadProc(void* worker) { return static_cast<CSendWorker*>(worker)->Run(); }

DWORD CSendWorker::Run() {
  while (CPacket* batch = m_queue.WaitTakeAll(m_running))
    if (!WriteBatch(batch)) break;
  return 0;
}

// Writes `batch` in order, one call per piece of up to kMaxBuffers frames or
// kStagingSize copied bytes. False when the thread must end; the packets of
// the batch that were not written are then back in the queue.
bool CSendWorker::WriteBatch(CPacket* batch) {
  while (batch) {
    WSABUF buffers[kMaxBuffers];
    DWORD count = 0;
    unsigned int staged = 0;
    unsigned int total = 0;
    CPacket* end = batch;  // the first packet not in this write
    for (; end && count < kMaxBuffers; end = end->m_pNext) {
      char* frame = end->GetFrame();
      if (!frame) break;  // never filled: counts as a failed write, nothing of it sent
      const unsigned int length = static_cast<unsigned int>(end->GetFrameLength());
      if (length <= kCopyLimit) {
        if (staged + length > kStagingSize) break;
        char* copy = m_pStaging + staged;
        std::memcpy(copy, frame, length);
        staged += length;
        if (count > 0 && buffers[count - 1].buf + buffers[count - 1].len == copy)
          buffers[count - 1].len += length;
        else
          buffers[count++] = {length, copy};
      } else {
        buffers[count++] = {length, frame};
      }
      total += length;
    }
    const unsigned int written = count > 0 ? m_socket.SendAllBuffers(buffers, count, 0) : 0;

    // Every packet whose whole frame went out is handed on, in order.
    ISendHook* const hook = m_hook;
    unsigned int through = 0;
    while (batch != end) {
      through += static_cast<unsigned int>(batch->GetFrameLength());
      if (through > written) break;
      CPacket* next = batch->m_pNext;
      batch->m_pNext = nullptr;
      if (hook)
        hook->OnPacketSent(batch);
      else
        CPacket::Destroy(batch);
      batch = next;
    }
    if (written < total) {  // the write failed inside `batch`'s frame
      CPacket* rest = batch->m_pNext;
      CPacket::Destroy(batch);
      m_queue.PushFront(rest);
      return false;
    }
    if (end && !end->GetFrame()) {
      m_queue.PushFront(end->m_pNext);
      CPacket::Destroy(end);
      return false;
    }
    if (!Running()) {
      m_queue.PushFront(batch);
      return false;
    }
  }
  return true;
}
