// A bounded wait around work that might hang: the work runs on a thread of
// its own and the caller waits for it up to a deadline, so a lost wake-up or
// a call that never returns fails the test instead of stopping the suite.
#pragma once

#include "util/platform.h"

#include <functional>

// Runs `work` on a new thread and waits up to `timeoutMs` for it to return.
// True when it returned in time. On false the thread is left running with
// what it holds: the test has failed and the process ends with it.
bool RunWithin(DWORD timeoutMs, std::function<void()> work);
