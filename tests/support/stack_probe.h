// How deep threads use their stacks, for tests that hold a thread to a small
// stack reservation.
//
// A thread that starts at a watched routine has the unused part of its stack
// filled with a pattern before its routine runs, by an APC that its start-up
// notification queues (a TLS callback of the test program, DLL_THREAD_ATTACH):
// from just below that APC's frame down to `span` bytes below the stack's
// top, never into the last pages of the reservation, which the system keeps
// for its guard. As it ends, after its routine has returned (the callback
// again, DLL_THREAD_DETACH), the lowest word that no longer holds the pattern
// marks the deepest point anything reached on that thread: its routine, the
// system's exit frames and every exception dispatched on it. Use above
// `span` reads as `span`; use shallower than the APC's frame (about 2 KB)
// reads as that. The probe runs on the thread itself, so it measures threads
// exactly as their code makes them, and it allocates nothing. A thread ended
// from outside (TerminateThread) is not measured.
#pragma once

#include "util/platform.h"

#include <cstddef>

// Watches the threads that start at `routine` from now on, measuring the
// top `span` bytes of their stacks (0: their reservations alone). Up to
// four routines; watch each before any of its threads starts.
void WatchThreadStacks(LPTHREAD_START_ROUTINE routine, size_t span);

struct StackDepths {
  long threads;     // threads of the routine measured as they ended
  size_t deepest;   // the most stack any of them used, in bytes below its stack's top
  size_t reserved;  // the largest stack reservation among them
};
StackDepths WatchedStackDepths(LPTHREAD_START_ROUTINE routine);
