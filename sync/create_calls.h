// The creation calls of the single-writer/multiple-reader guard and of the
// gates, made through one table so that a test can make a creation fail: an
// unnamed semaphore or event, or a critical section, cannot otherwise be made
// to fail on demand. The defaults are the owners' own Create and Init. Only
// tests change the table, and only while no guard or gate is being built on
// another thread. Not part of the host's interface.
#pragma once

#include "sync/handles.h"

struct SyncCreateCalls {
  // An unnamed event or semaphore into `owner`; returns what the owner's Create returned.
  BOOL (*createEvent)(CEventHandle& owner, BOOL manualReset, BOOL initialState);
  BOOL (*createSemaphore)(CSemaphoreHandle& owner, LONG initialCount, LONG maximumCount);
  BOOL (*initCritSec)(CCritSec& section, DWORD spinCount);
};

extern SyncCreateCalls g_syncCreateCalls;
