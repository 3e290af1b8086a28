/*
 * Requests are decided under the critical section: a thread either takes access by changing
 * m_active or counts itself as waiting, and it blocks only after leaving the section. Done settles
 * the counters for whoever it wakes, then releases the matching semaphore. A woken thread
 * therefore returns without entering the section again.
 */
#include "sync/safe_write_read_res.h"

#include "sync/create_calls.h"
#include "util/fatal_message.h"

namespace {

const LONG kSemaphoreMaximum = 0x7fffffff;

// The failure texts, in code page 936:
// "CSafeWriteReadRes构造函数调用失败.CreateSemaphore()失败."
const char kSemaphoreFailed[] =
    "CSafeWriteReadRes"
    "\xb9\xb9\xd4\xec\xba\xaf\xca\xfd\xb5\xf7\xd3\xc3\xca\xa7\xb0\xdc"
    ".CreateSemaphore()"
    "\xca\xa7\xb0\xdc"
    ".";
// "CSafeWriteReadRes构造函数调用失败.InitializeCriticalSectionAndSpinCount()失败."
const char kCritSecFailed[] =
    "CSafeWriteReadRes"
    "\xb9\xb9\xd4\xec\xba\xaf\xca\xfd\xb5\xf7\xd3\xc3\xca\xa7\xb0\xdc"
    ".InitializeCriticalSectionAndSpinCount()"
    "\xca\xa7\xb0\xdc"
    ".";

}  // namespace

CSafeWriteReadRes::CSafeWriteReadRes() {
  // Both semaphores are attempted before either result is tested, so one message covers one or
  // both failing.
  BOOL readers = g_syncCreateCalls.createSemaphore(m_readers, 0, kSemaphoreMaximum);
  BOOL writers = g_syncCreateCalls.createSemaphore(m_writers, 0, kSemaphoreMaximum);
  if (!readers || !writers) ShowFatalMessage(kSemaphoreFailed);
  if (!g_syncCreateCalls.initCritSec(m_cs, kCritSecSpinCount)) ShowFatalMessage(kCritSecFailed);
}

CSafeWriteReadRes::~CSafeWriteReadRes() {
  m_cs.Delete();
  if (m_writers.GetHandle() != nullptr) m_writers.Close();
  if (m_readers.GetHandle() != nullptr) m_readers.Close();
}

BOOL CSafeWriteReadRes::IsValid() const {
  return m_cs.IsInitialized() && m_readers.GetHandle() != nullptr && m_writers.GetHandle() != nullptr ? 1 : 0;
}

void CSafeWriteReadRes::WaitToRead() {
  if (!IsValid()) return;  // see the header: no access on a failed guard
  bool mustWait;
  {
    CCritSecLock lock(m_cs);
    mustWait = m_waitingWriters != 0 || m_active < 0;
    if (mustWait) {
      ++m_waitingReaders;
    } else {
      ++m_active;
    }
  }
  // A Done may run between the end of the section and this wait; the semaphore keeps its count, so
  // the wake-up is not lost.
  if (mustWait) WaitOne(m_readers.GetHandle(), INFINITE);
}

void CSafeWriteReadRes::WaitToWrite() {
  if (!IsValid()) return;
  bool mustWait;
  {
    CCritSecLock lock(m_cs);
    // Waiting threads need no test here: Done leaves m_active at 0 only when nobody waits.
    mustWait = m_active != 0;
    if (mustWait) {
      ++m_waitingWriters;
    } else {
      m_active = -1;
    }
  }
  if (mustWait) WaitOne(m_writers.GetHandle(), INFINITE);
}

void CSafeWriteReadRes::Done() {
  if (!IsValid()) return;
  CSemaphoreHandle* release = nullptr;
  LONG releaseCount = 1;
  {
    CCritSecLock lock(m_cs);
    if (m_active > 0) {
      --m_active;  // a reader is done
    } else {
      ++m_active;  // the writer is done: -1 becomes 0
    }
    if (m_active == 0) {
      if (m_waitingWriters > 0) {
        // Set inside the section, so a newcomer cannot slip in before the chosen writer wakes.
        m_active = -1;
        --m_waitingWriters;
        release = &m_writers;
      } else if (m_waitingReaders > 0) {
        // With 3 readers waiting, m_active becomes 3 and 3 units are released; their three Done
        // calls bring it back to 0.
        m_active = m_waitingReaders;
        releaseCount = m_waitingReaders;
        m_waitingReaders = 0;
        release = &m_readers;
      }
    }
  }
  if (release != nullptr) release->Release(releaseCount, nullptr);
}

CSafeWriteReadRes::Counts CSafeWriteReadRes::GetCounts() {
  if (!IsValid()) return Counts{0, 0, 0};
  CCritSecLock lock(m_cs);
  return Counts{m_active, m_waitingReaders, m_waitingWriters};
}
