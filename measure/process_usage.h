// What this process holds: its open handles, its private bytes and its
// working set. For the tests that show a run of many rounds gives
// everything back, and the benchmarks that report what a client costs.
//
// Under Wine 8 GetProcessHandleCount succeeds with a count of 0 and
// GetProcessMemoryInfo reports a PrivateUsage of 0, so where the system's own
// answer is 0 these count directly instead: the handles through the system
// handle table (NtQuerySystemInformation, SystemHandleInformation) filtered by
// this process's id, the private bytes by walking the address space with
// VirtualQuery and adding up the committed private regions. Either way one
// process always gets its answers from the same source, so two readings
// compare.
#pragma once

#include "util/platform.h"

DWORD ProcessHandleCount();
SIZE_T PrivateBytes();
// The pages of the process in memory now (its working set; under Wine the
// resident pages Linux counts).
SIZE_T WorkingSetBytes();
