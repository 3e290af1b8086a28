// COptex: a recursive mutual-exclusion lock that costs one interlocked
// compare-exchange when it is free and touches its kernel event only when a
// thread really has to wait.
//
// A private lock (no name) keeps its state in a heap record of its own. A named
// lock keeps it in a 16-byte paging-file mapping "Optex_MMF_<name>" and waits
// on the auto-reset event "Optex_Event_<name>": every object constructed with
// the same name, in this process or another, is the same lock. A narrow and a
// wide name with the same text are the same name as long as the ANSI code page
// can represent the text.
//
// States of the record (OptexShared):
//   Free        lock count 0, owner 0, recursion 0
//   Owned       owner = a thread id, recursion >= 1, lock count >= recursion
//               (lock count - recursion = threads that announced they wait)
//   Handed off  the owner's last Leave found waiters: owner 0, lock count >= 1,
//               the event set; the one waiter it releases becomes the owner
//               with recursion 1, its announcement standing for its entry.
// Invariant: the lock count changes only through interlocked operations; the
// owner id and recursion count are written only by the thread that has just
// taken the lock or is leaving it.
//
// Every successful TryEnter and every Enter is matched by one Leave on the
// same thread. Before it waits, a thread retries the compare-exchange spin
// count times, with no pause between attempts; on a one-processor machine the
// spin count stays 0 and SetSpinCount is ignored.
//
// A lock whose construction failed holds nothing and says so through
// IsValid(); GetLastError on the constructing thread, read right after
// construction, tells why. On such a lock TryEnter returns 0, Enter returns at
// once WITHOUT the lock, and Leave and SetSpinCount do nothing: a caller that
// may see a failed construction checks IsValid() before relying on the lock.
#pragma once

#include "sync/handles.h"

#include <atomic>
#include <cstddef>

// The whole state of one lock; for a named lock, the cross-process format:
// four 32-bit little-endian fields, no header.
struct OptexShared {
  volatile DWORD m_spinCount;      // further compare-exchange attempts after the first fails
  volatile LONG m_lockCount;       // owner's entries not yet left + announced waiters
  volatile DWORD m_ownerThreadId;  // 0 when nobody owns the lock
  volatile LONG m_recursionCount;  // owner's entries not yet left
};
static_assert(sizeof(OptexShared) == 16, "the shared record is 16 bytes");
static_assert(offsetof(OptexShared, m_spinCount) == 0, "spin count at offset 0");
static_assert(offsetof(OptexShared, m_lockCount) == 4, "lock count at offset 4");
static_assert(offsetof(OptexShared, m_ownerThreadId) == 8, "owner thread id at offset 8");
static_assert(offsetof(OptexShared, m_recursionCount) == 12, "recursion count at offset 12");

// -1 until the first construction has read the processor count; then 1 when
// the machine has exactly one processor, else 0. Shared by every COptex and
// read relaxed: it only chooses whether to spin, and every value is a whole
// one. Tests set it to try each mode.
extern std::atomic<LONG> g_optexSingleProcessor;

class COptex {
 public:
  // The longest name, in bytes of ANSI text, that fits the 100-byte name
  // buffers after "Optex_Event_" with its terminating zero. A longer name is
  // refused: the lock is not created (IsValid() is 0, last error
  // ERROR_FILENAME_EXCED_RANGE).
  static const size_t kMaxNameBytes = 87;

  // `name` is null for a private lock, else narrow text (nameIsWide 0) or
  // wide text (nameIsWide nonzero). An existing named record is used as it
  // stands; on a machine with several processors each construction stores
  // its own spin count into it, so the last one wins.
  explicit COptex(DWORD spinCount, BOOL nameIsWide = FALSE, const void* name = nullptr);
  ~COptex();
  COptex(const COptex&) = delete;
  COptex& operator=(const COptex&) = delete;

  // Nonzero when the event and the record exist, so the lock can be used.
  BOOL IsValid() const { return m_pShared != nullptr ? 1 : 0; }

  // Nonzero when the calling thread now holds the lock (first or recursive
  // entry); at most spin count + 1 compare-exchange attempts.
  BOOL TryEnter();
  // Returns once the calling thread holds the lock; waits with no time-out.
  void Enter();
  // Gives back one entry. A call by a thread that does not own the lock is a
  // programming error: it raises a debugger break and, if execution goes on,
  // returns without changing the record.
  void Leave();
  void SetSpinCount(DWORD spinCount);

  // The lock's record, for inspection (tests, diagnostics); null when the
  // lock is not valid. Only the lock's own operations change it.
  const volatile OptexShared* GetShared() const { return m_pShared; }

 private:
  void ReleaseObjects();

  CEventHandle m_event;              // auto-reset, non-signalled at creation
  CHandle m_mapping;                 // named lock only
  OptexShared* m_pShared = nullptr;  // mapped view (named) or heap record (private)
};
