#include "client/send_worker.h"

#include <cstring>
#include <new>

CSendWorker::CSendWorker(CWorkerSet& set, CNetSocket& socket, ISendHook* const& hook)
    : CWorker(set),
      m_socket(socket),
      m_hook(hook),
      m_queuedBytes(0),
      m_pStaging(new char[kFirstStagingSize]),
      m_stagingSize(kFirstStagingSize) {}

CSendWorker::~CSendWorker() { delete[] m_pStaging; }

bool CSendWorker::Start() {
  if (!m_io.Create()) return false;
  return StartThread(SendThreadProc, this, kStackReserve);
}

// The packet is the client's from the moment its state says kQueued, so a
// second Send of it on another thread is refused at once; every refusal after
// that gives it back as it came.
CSendWorker::EnqueueResult CSendWorker::Enqueue(IPacket* packet) {
  CPacket* p = static_cast<CPacket*>(packet);
  CPacket::State found;
  if (!p->TakeFromHost(CPacket::State::kQueued, &found))
    return found == CPacket::State::kQueued || found == CPacket::State::kWriting ? EnqueueResult::kBusy
                                                                                 : EnqueueResult::kFreed;
  EnqueueResult result = EnqueueResult::kEnded;
  if (!m_queue.Closed()) {
    const size_t cost = CostOf(p);
    if (m_queuedBytes.fetch_add(cost, std::memory_order_relaxed) + cost > KORVANE_SEND_QUEUE_LIMIT)
      result = EnqueueResult::kFull;
    else if (m_queue.Push(p))
      return EnqueueResult::kQueued;
    m_queuedBytes.fetch_sub(cost, std::memory_order_relaxed);
  }
  p->SetState(CPacket::State::kHost);
  return result;
}

void CSendWorker::RequestStop() {
  LowerRunning();
  m_queue.Wake();
}

DWORD WINAPI CSendWorker::SendThreadProc(void* worker) {
  CSendWorker* const self = static_cast<CSendWorker*>(worker);
  const ThreadExit exit = self->TakeExit();
  self->Run();
  Exit(exit);
}

// What one write holds: small frames side by side in the staging buffer
// (consecutive ones one piece), larger ones a piece each, up to kMaxBuffers
// pieces. The take asks it of each packet (a packet never filled ends the
// write where it is, in Gather) and Gather fills the write with the same
// count, so that a take is one write.
class CSendWorker::CWriteRoom final : public CPacketQueue::ITakeLimit {
 public:
  explicit CWriteRoom(unsigned int stagingSize) : m_stagingSize(stagingSize) {}
  bool Fits(CPacket& packet) override {
    return !packet.GetFrame() || Admit(static_cast<unsigned int>(packet.GetFrameLength()));
  }
  // Counts a frame of `length` bytes into the write; false, counting
  // nothing, when the write has no room for it.
  bool Admit(unsigned int length) {
    if (m_pieces == kMaxBuffers) return false;
    const bool staged = length <= kCopyLimit;
    if (staged && m_staged + length > m_stagingSize) {
      m_stagingFull = true;
      return false;
    }
    if (!(staged && m_lastStaged)) ++m_pieces;
    if (staged) m_staged += length;
    m_lastStaged = staged;
    return true;
  }
  DWORD Pieces() const { return m_pieces; }
  unsigned int Staged() const { return m_staged; }  // the staging buffer's bytes in use
  // A small frame was refused for want of room in the staging buffer.
  bool StagingFull() const { return m_stagingFull; }

 private:
  const unsigned int m_stagingSize;
  unsigned int m_staged = 0;
  DWORD m_pieces = 0;
  bool m_lastStaged = false;
  bool m_stagingFull = false;
};

DWORD CSendWorker::Run() {
  for (;;) {
    CWriteRoom limit(m_stagingSize);
    bool cut;
    CPacket* const batch = m_queue.WaitTake(m_running, limit, &cut);
    if (!batch || !WriteBatch(batch)) break;
    if (cut && limit.StagingFull()) GrowStaging();
  }
  m_queue.Close();
  return 0;
}

// Writes `batch` in order, one call per piece of up to kMaxBuffers frames or
// a staging buffer of copied bytes. False when the thread must end; the
// packets of the batch that were not written are then back in the queue.
bool CSendWorker::WriteBatch(CPacket* batch) {
  while (batch) {
    WSABUF buffers[kMaxBuffers];
    Gathered gathered = {0, 0, 0};
    CPacket* const end = Gather(batch, buffers, &gathered);  // the first packet not in this write
    CSocketIo::Result wrote = {CSocketIo::Status::kDone, 0};
    if (gathered.count > 0) wrote = m_io.WriteAll(m_socket, buffers, gathered.count, StopEvent());
    unsigned int cut = 0;
    batch = HandOn(batch, end, wrote.bytes, gathered, &cut);
    if (batch != end) {
      // HandOn stopped before `end`, at a packet of this write: `batch` is
      // that packet, never null.
      EndCutWrite(batch, end, cut, wrote.status);
      return false;
    }
    if (end && !end->GetFrame()) {  // never filled: nothing of it is written
      m_queue.PushFront(end->m_pNext);
      m_queuedBytes.fetch_sub(CostOf(end), std::memory_order_relaxed);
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

void CSendWorker::GrowStaging() {
  if (m_stagingSize == kLargeStagingSize) return;
  char* const larger = new (std::nothrow) char[kLargeStagingSize];
  if (!larger) return;
  delete[] m_pStaging;
  m_pStaging = larger;
  m_stagingSize = kLargeStagingSize;
}

CPacket* CSendWorker::Gather(CPacket* first, WSABUF* buffers, Gathered* gathered) {
  CWriteRoom room(m_stagingSize);
  CPacket* end = first;
  for (; end; end = end->m_pNext) {
    char* frame = end->GetFrame();
    if (!frame) break;  // never filled: counts as a failed write, nothing of it sent
    const unsigned int length = static_cast<unsigned int>(end->GetFrameLength());
    const DWORD pieces = room.Pieces();
    if (!room.Admit(length)) break;
    if (length <= kCopyLimit) {
      char* copy = m_pStaging + room.Staged() - length;
      std::memcpy(copy, frame, length);
      frame = copy;
    }
    if (room.Pieces() == pieces)  // a copy right after the one before
      buffers[pieces - 1].len += length;
    else
      buffers[pieces] = {length, frame};
    gathered->bytes += length;
    gathered->cost += CostOf(end);
    end->SetState(CPacket::State::kWriting);
  }
  gathered->count = room.Pieces();
  return end;
}

// A frame cut on the wire, or the one a failed write was on, is never written
// again: that packet is destroyed, without reaching the hook. A write
// cancelled by a stop shuts the sending direction down, so the server sees
// the stream end instead of more bytes that it would read as a cut frame's.
// The rest stays queued.
void CSendWorker::EndCutWrite(CPacket* stopped, CPacket* end, unsigned int cut, CSocketIo::Status status) {
  if (cut > 0 || status == CSocketIo::Status::kFailed) {
    CPacket* rest = stopped->m_pNext;
    m_queuedBytes.fetch_sub(CostOf(stopped), std::memory_order_relaxed);
    CPacket::Destroy(stopped);
    stopped = rest;
  }
  if (status == CSocketIo::Status::kStopped) m_socket.ShutdownSend();
  Requeue(stopped, end);
}

// The written packets' cost is taken off the count at once, before the first
// hook runs: a hook that sends again at once finds room for what left. A
// write that went out whole, as nearly all do, needs no count of its frames.
CPacket* CSendWorker::HandOn(CPacket* first, CPacket* end, unsigned int written, const Gathered& gathered,
                             unsigned int* cut) {
  CPacket* through = end;  // the first packet not written whole
  size_t left = gathered.cost;
  if (written < gathered.bytes) {
    through = first;
    left = 0;
    for (; through != end; through = through->m_pNext) {
      const unsigned int length = static_cast<unsigned int>(through->GetFrameLength());
      if (length > written) break;
      written -= length;
      left += CostOf(through);
    }
  } else {
    written = 0;
  }
  if (left) m_queuedBytes.fetch_sub(left, std::memory_order_relaxed);
  ISendHook* const hook = m_hook;
  while (first != through) {
    CPacket* next = first->m_pNext;
    first->m_pNext = nullptr;
    if (hook) {
      first->SetState(CPacket::State::kHost);
      hook->OnPacketSent(first);
    } else {
      CPacket::Destroy(first);
    }
    first = next;
  }
  *cut = written;
  return through;
}

void CSendWorker::Requeue(CPacket* first, CPacket* end) {
  for (CPacket* p = first; p != end; p = p->m_pNext) p->SetState(CPacket::State::kQueued);
  m_queue.PushFront(first);
}
