// What the client's tests may reach inside the client: its socket, its
// workers' threads and read buffer, the place of its members, and what its
// queues chose for the processors the process may run on.
#pragma once

#include "util/platform.h"

#include <cstddef>

#include "client/arrival_queue.h"
#include "client/client.h"
#include "client/packet_queue.h"
#include "support/net_test_access.h"

struct ClientTestAccess {
  static bool HasSocket(const CKorvane& client) { return client.m_pSocket != nullptr; }
  static CNetSocket& Socket(CKorvane& client) { return *client.m_pSocket; }
  static SOCKET SocketHandle(CKorvane& client) { return NetTestAccess::Handle(*client.m_pSocket); }
  static HANDLE SendThread(const CKorvane& client) { return client.m_pSendWorker->ThreadHandle(); }
  static HANDLE RecvThread(const CKorvane& client) { return client.m_pRecvWorker->ThreadHandle(); }
  // Once the receive thread has ended: its read buffer's size.
  static unsigned int ReadBufferCapacity(const CKorvane& client) { return client.m_pRecvWorker->m_capacity; }
  static const CPacketQueue& SendQueue(const CKorvane& client) { return client.m_pSendWorker->m_queue; }
  // The bytes counted against the send and the receive bound.
  static size_t QueuedBytes(const CKorvane& client) { return client.m_pSendWorker->m_queuedBytes.load(); }
  // Once the send thread has ended: its staging buffer's size.
  static unsigned int StagingSize(const CKorvane& client) { return client.m_pSendWorker->m_stagingSize; }
  static size_t WaitingBytes(const CKorvane& client) { return client.m_pRecvWorker->m_queue.m_waitingBytes.load(); }
  // The receive thread has paused its reads (or is about to) for a host that takes nothing.
  static bool ReceivePaused(const CKorvane& client) { return client.m_pRecvWorker->m_queue.m_paused.load(); }

  // The offsets of the client's members from the start of the object.
  struct Layout {
    ptrdiff_t socket, recvWorker, sendWorker, reservedBlock, recvEvent, connected;
  };
  static Layout LayoutOf(const CKorvane& client) {
    const char* base = reinterpret_cast<const char*>(&client);
    auto at = [base](const void* member) { return static_cast<const char*>(member) - base; };
    return {at(&client.m_pSocket),       at(&client.m_pRecvWorker), at(&client.m_pSendWorker),
            at(&client.m_reservedBlock), at(&client.m_recvEvent),   at(&client.m_connected)};
  }

  static LONGLONG SpinTicks(const CPacketQueue& queue) { return queue.m_spinTicks; }
  static DWORD SleepSpinCount(CPacketQueue& queue) { return SpinCountOf(queue.m_sleep); }
  static DWORD HandoverSpinCount(CArrivalQueue& queue) { return SpinCountOf(queue.m_handover); }
  static DWORD TakingSpinCount(CArrivalQueue& queue) { return SpinCountOf(queue.m_taking); }

 private:
  // SetSpinCount returns the spin count in force; it is put back at once.
  static DWORD SpinCountOf(CCritSec& section) {
    const DWORD was = section.SetSpinCount(0);
    section.SetSpinCount(was);
    return was;
  }
};
