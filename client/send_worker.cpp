#include "client/send_worker.h"

#include "client/client.h"
#include "client/packet.h"

namespace {
// How long an idle send thread takes, at most, to notice Stop.
const DWORD kIdleWaitMs = 50;
}  // namespace

bool CSendWorker::Start() {
  if (!m_semaphore.Create(0, 0x7FFFFFFF, nullptr)) return false;
  return StartThread(SendThreadProc);
}

BOOL CSendWorker::Enqueue(IPacket* packet) {
  m_queue.Push(packet);
  return m_semaphore.Release(1, nullptr);
}

DWORD WINAPI CSendWorker::SendThreadProc(void* worker) { return static_cast<CSendWorker*>(worker)->Run(); }

DWORD CSendWorker::Run() {
  CNetSocket* const socket = m_pOwner->m_pSocket;
  while (m_running) {
    if (WaitOne(m_semaphore.GetHandle(), kIdleWaitMs) == WAIT_TIMEOUT) continue;
    IPacket* packet = m_queue.Pop();
    if (!packet) continue;
    const int length = packet->GetFrameLength();
    // A packet never filled has no frame: a failed write with nothing sent.
    const char* frame = packet->GetFrame();
    if (!frame || socket->SendAll(frame, static_cast<unsigned int>(length), 0) != length) {
      CPacket::Destroy(packet);
      return 0;
    }
    if (ISendHook* hook = m_pOwner->m_pSendHook)
      hook->OnPacketSent(packet);
    else
      CPacket::Destroy(packet);
  }
  return 0;
}
