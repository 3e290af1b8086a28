// Two small objects that mirror a piece of state in a pair of manual-reset
// events, so that other threads wait for either side of the state with the
// ordinary waits (WaitOne, WaitMany). Waiters never take a lock.
//
// CCountGate keeps a signed 32-bit value. After Sync or any changing
// operation exactly one of its events is signalled: the zero event while the
// value is 0, the nonzero event while it is not (a negative value counts as
// nonzero). The nonzero event is always updated first, so on a change to
// nonzero both are signalled for a moment, and on a change to 0 neither is.
// Init leaves both events non-signalled whatever the value; they follow the
// value from the first Sync or change on. Set, Increment, Decrement and Add
// are serialised by the gate's critical section; Init and Sync take no lock
// (Init runs before the gate is shared; Sync must not race with a change).
//
// A CCountGate that never had Init, or whose Init failed, holds null handles
// and an uninitialised section: its changing operations do nothing, Sync
// returns 0, and destruction closes only what exists.
//
// CPassGate keeps a gate event, signalled while the gate is open (it starts
// open), and one arrival event for all passing threads: Pass sets it on entry
// and resets it on exit, so with two threads in Pass the first to leave resets
// it although the other still waits. One thread blocks and unblocks the gate;
// WaitForArrival lets it see that a thread has arrived and is held.
#pragma once

#include "sync/handles.h"

class CCountGate {
 public:
  CCountGate() = default;  // creates nothing: Init makes the objects
  ~CCountGate();
  CCountGate(const CCountGate&) = delete;
  CCountGate& operator=(const CCountGate&) = delete;

  // Stores the value and makes the nonzero event, the zero event and the
  // critical section (spin count 4000). Returns 1 when all three were made,
  // else 0 (IsValid() says the same afterwards).
  BOOL Init(LONG value);
  BOOL IsValid() const;

  // Brings the events in line with the value, without the lock; returns the
  // result of the second event call.
  BOOL Sync();
  void Set(LONG value);
  void Increment();
  void Decrement();
  void Add(LONG delta);

  // The events to wait on; null before Init or when their creation failed.
  HANDLE GetZeroEvent() const { return m_zeroEvent.GetHandle(); }
  HANDLE GetNonzeroEvent() const { return m_nonzeroEvent.GetHandle(); }

 private:
  BOOL UpdateEvents();
  void Change(bool replace, LONG amount);  // value = amount, or value += amount

  CEventHandle m_zeroEvent;     // manual-reset, signalled while the value is 0
  CEventHandle m_nonzeroEvent;  // manual-reset, signalled while the value is not 0
  LONG m_value = 0;
  CCritSec m_cs;
};

class CPassGate {
 public:
  // Creates the arrival event (non-signalled), then the gate event (signalled).
  CPassGate();
  ~CPassGate();
  CPassGate(const CPassGate&) = delete;
  CPassGate& operator=(const CPassGate&) = delete;

  // Nonzero when both events were made. The operations do not check: the
  // platform refuses a missing event at once, so without a gate event Pass
  // does not wait, and without an arrival event WaitForArrival fails
  // (WAIT_FAILED) and Pass returns 0.
  BOOL IsValid() const;

  BOOL Block();    // ResetEvent on the gate event: later Pass calls wait
  BOOL Unblock();  // SetEvent on the gate event: waiting Pass calls go on
  // Sets the arrival event, waits at the gate for at most `milliseconds`
  // (INFINITE allowed), then resets the arrival event and returns that
  // result, whether the gate opened or the time ran out.
  BOOL Pass(DWORD milliseconds);
  // WaitForSingleObject on the arrival event; the platform's wait result.
  DWORD WaitForArrival(DWORD milliseconds);
  HANDLE GetArrivalEvent() const { return m_arrivalEvent.GetHandle(); }
  BOOL IsArrivalEventNull() const { return m_arrivalEvent.GetHandle() == nullptr ? 1 : 0; }

 private:
  CEventHandle m_gateEvent;     // manual-reset, signalled while open
  CEventHandle m_arrivalEvent;  // manual-reset, set while a thread is in Pass
};
