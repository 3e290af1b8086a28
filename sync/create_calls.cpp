/*
 * Adapts the owners' member functions to the table's plain function pointers; the null name keeps
 * two creations from ever opening the same kernel object.
 */
#include "sync/create_calls.h"

namespace {
BOOL CreateUnnamedEvent(CEventHandle& owner, BOOL manualReset, BOOL initialState) {
  return owner.Create(manualReset, initialState, nullptr);
}
BOOL CreateUnnamedSemaphore(CSemaphoreHandle& owner, LONG initialCount, LONG maximumCount) {
  return owner.Create(initialCount, maximumCount, nullptr);
}
BOOL InitCritSec(CCritSec& section, DWORD spinCount) { return section.Init(spinCount); }
}  // namespace

SyncCreateCalls g_syncCreateCalls = {CreateUnnamedEvent, CreateUnnamedSemaphore, InitCritSec};
