#include "sync/create_call_faults.h"

namespace synctest {

namespace {

struct Plan {
  int fail = 0;  // 0 none, -1 every call, n the n-th call
  int calls = 0;
  bool NextFails() {
    // Raised before the comparison, so counting starts at 1: with fail 2, the first call passes,
    // the second fails and the third passes.
    ++calls;
    return fail == -1 || fail == calls;
  }
};

Plan g_event, g_semaphore, g_critSec;
SyncCreateCalls g_real;  // the entries as they were, which the faulty ones call on

BOOL FaultyEvent(CEventHandle& owner, BOOL manualReset, BOOL initialState) {
  if (!g_event.NextFails()) return g_real.createEvent(owner, manualReset, initialState);
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

BOOL FaultySemaphore(CSemaphoreHandle& owner, LONG initialCount, LONG maximumCount) {
  if (!g_semaphore.NextFails()) return g_real.createSemaphore(owner, initialCount, maximumCount);
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

BOOL FaultyCritSec(CCritSec& section, DWORD spinCount) {
  if (!g_critSec.NextFails()) return g_real.initCritSec(section, spinCount);
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// Sets the plans and keeps the real entries, then gives the table whose
// entries the overrides replace: called before the first one is replaced.
SyncCreateCalls& Planned(int failEvent, int failSemaphore, int failCritSec) {
  g_real = g_syncCreateCalls;
  g_event = Plan{failEvent, 0};
  g_semaphore = Plan{failSemaphore, 0};
  g_critSec = Plan{failCritSec, 0};
  return g_syncCreateCalls;
}

}  // namespace

CreateCallFaults::CreateCallFaults(int failEvent, int failSemaphore, int failCritSec)
    : m_event(Planned(failEvent, failSemaphore, failCritSec).createEvent, FaultyEvent),
      m_semaphore(g_syncCreateCalls.createSemaphore, FaultySemaphore),
      m_critSec(g_syncCreateCalls.initCritSec, FaultyCritSec) {}

}  // namespace synctest
