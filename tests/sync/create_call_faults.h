// Makes chosen creation calls of the guard and the gates fail while it lives,
// through the library's table of creation calls. Calls are counted from 1 in
// the order the objects make them.
#pragma once

#include "support/scoped_override.h"
#include "sync/create_calls.h"

namespace synctest {

class CreateCallFaults {
 public:
  // Each argument is the number of the call to fail (0: none, -1: every one).
  CreateCallFaults(int failEvent, int failSemaphore, int failCritSec);
  ~CreateCallFaults() = default;  // the overrides put the entries back
  CreateCallFaults(const CreateCallFaults&) = delete;
  CreateCallFaults& operator=(const CreateCallFaults&) = delete;

 private:
  CScopedOverride<decltype(SyncCreateCalls::createEvent)> m_event;
  CScopedOverride<decltype(SyncCreateCalls::createSemaphore)> m_semaphore;
  CScopedOverride<decltype(SyncCreateCalls::initCritSec)> m_critSec;
};

}  // namespace synctest
