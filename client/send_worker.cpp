#include "client/send_worker.h"

#include "client/client.h"
#include "client/packet.h"

namespace {
// How long an idle send thread takes, at most, to notice Stop.
const DWORD kIdleWaitMs = 50;
}  // namespace

CSendWorker::CSendWorker(CKorvane* owner) : m_pOwner(owner), m_hThread(nullptr), m_running(1) {}

CSendWorker::~CSendWorker() {
  if (m_hThread) ::CloseHandle(m_hThread);
  m_hThread = nullptr;
}

bool CSendWorker::Start() {
  if (!m_semaphore.Create(0, 0x7FFFFFFF, nullptr)) return false;
  m_hThread = ::CreateThread(nullptr, 0, SendThreadProc, this, 0, nullptr);
  return m_hThread != nullptr;
}

BOOL CSendWorker::Enqueue(IPacket* packet) {
  m_queue.Push(packet);
  return m_semaphore.Release(1, nullptr);
}

DWORD CSendWorker::Stop(DWORD timeoutMs) {
  ::InterlockedExchange(&m_running, 0);
  return ::WaitForSingleObject(m_hThread, timeoutMs);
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
