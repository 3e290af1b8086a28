#include "client/recv_worker.h"

#include "client/client.h"
#include "client/frame_header.h"
#include "client/packet.h"

DWORD WINAPI CRecvWorker::RecvThreadProc(void* worker) { return static_cast<CRecvWorker*>(worker)->Run(); }

// Waits and reads until `received` reaches `wanted`. False means the thread
// must end: the peer closed, a call failed, or a stop was seen while waiting.
bool CRecvWorker::Collect(SOCKET socket, unsigned int& received, unsigned int wanted) {
  while (received < wanted) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = {0, 50};
    int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) return false;
    if (ready == 0) {
      if (!m_running) return false;
      continue;
    }
    int got = ::recv(socket, m_buffer + received, static_cast<int>(wanted - received), 0);
    if (got <= 0) return false;
    received += static_cast<unsigned int>(got);
  }
  return true;
}

DWORD CRecvWorker::Run() {
  const SOCKET socket = m_pOwner->m_pSocket->m_socket;
  while (m_running) {
    unsigned int received = 0;
    if (!Collect(socket, received, PACKET_HEADER_SIZE)) break;
    const unsigned int bodyLength = DecodeFrameHeader(m_buffer).bodyLength;
    // A header announcing more than the buffer holds breaks the framing: the
    // stream can no longer be trusted, so the connection ends as on a failed
    // read and nothing is written past m_buffer.
    if (bodyLength > PACKET_MAX_BODY) break;
    if (!Collect(socket, received, PACKET_HEADER_SIZE + bodyLength)) break;

    CPacket* packet = static_cast<CPacket*>(static_cast<IKorvane*>(m_pOwner)->CreatePacket());
    packet->SetFromFrame(m_buffer);
    m_queue.Push(packet);
    ::SetEvent(m_pOwner->m_hRecvEvent);
  }
  ::InterlockedExchange(&m_pOwner->m_connected, 0);
  return 0;
}
