// CSafeWriteReadRes: guards a resource that many threads may read at once and
// one thread may write, never while anyone reads. Within one process; its
// objects are unnamed.
//
// A thread asks with WaitToRead or WaitToWrite, which return once access is
// granted (no time-out), and gives it back with Done. Each Done matches one
// returned WaitToRead or WaitToWrite; the guard does not record who holds
// access, so Done may come from any thread, and a thread must not ask again
// before its own Done.
//
// Writers are preferred: once a writer waits, arriving readers queue behind it
// even while other readers hold the guard, and a guard that becomes free goes
// to a waiting writer before any waiting reader. Waiting readers are let in
// all together, with one release of the readers' semaphore. Readers can thus
// wait as long as writers keep arriving.
//
//   state    active count   entered by                         left by
//   Free     0              construction; last Done, nobody    WaitToRead, WaitToWrite
//                           waiting
//   Reading  n > 0          WaitToRead with no writer          last reader's Done: to Writing if a
//                           waiting; Done handing over to      writer waits, else to Free
//                           all waiting readers
//   Writing  -1             WaitToWrite on a free guard;       writer's Done: Writing again if a
//                           Done handing over to one writer    writer waits, else Reading if readers
//                                                              wait, else Free
//
// Invariants: the counters change only inside the critical section, which no
// thread holds while it waits; a thread blocked on a semaphore is already
// counted as waiting; Done sets the active count for the threads it releases
// before it releases them (after leaving the section), so a released thread
// holds access the moment its wait returns.
//
// A failed construction (a semaphore or the critical section not made) is
// shown in a message box, as the library reports every failed construction,
// and IsValid() returns 0. On such a guard WaitToRead and WaitToWrite return
// at once WITHOUT access, and Done does nothing: a caller that may see a
// failed construction checks IsValid() before relying on the guard.
#pragma once

#include "sync/handles.h"

class CSafeWriteReadRes {
 public:
  CSafeWriteReadRes();
  ~CSafeWriteReadRes();
  CSafeWriteReadRes(const CSafeWriteReadRes&) = delete;
  CSafeWriteReadRes& operator=(const CSafeWriteReadRes&) = delete;

  // Nonzero when both semaphores and the critical section were made.
  BOOL IsValid() const;

  void WaitToRead();
  void WaitToWrite();
  void Done();

  // The three counters, read together inside the critical section (all 0 on
  // a guard that is not valid). For inspection: tests, diagnostics.
  struct Counts {
    LONG active;          // 0 free, n > 0 readers, -1 a writer
    LONG waitingReaders;  // blocked on the readers' semaphore
    LONG waitingWriters;  // blocked on the writers' semaphore
  };
  Counts GetCounts();

 private:
  CCritSec m_cs;  // spin count 4000; guards the three counters
  LONG m_active = 0;
  LONG m_waitingReaders = 0;
  LONG m_waitingWriters = 0;
  CSemaphoreHandle m_writers;  // count 0, maximum 0x7fffffff
  CSemaphoreHandle m_readers;  // count 0, maximum 0x7fffffff
};
