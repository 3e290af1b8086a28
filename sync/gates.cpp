#include "sync/gates.h"

#include "sync/create_calls.h"

CCountGate::~CCountGate() {
  if (m_nonzeroEvent.GetHandle() != nullptr) m_nonzeroEvent.Close();
  if (m_zeroEvent.GetHandle() != nullptr) m_zeroEvent.Close();
  m_cs.Delete();
}

BOOL CCountGate::Init(LONG value) {
  m_value = value;
  BOOL nonzero = g_syncCreateCalls.createEvent(m_nonzeroEvent, TRUE, FALSE);
  BOOL zero = g_syncCreateCalls.createEvent(m_zeroEvent, TRUE, FALSE);
  m_cs.Delete();  // a second Init must not initialise a live section over itself
  BOOL section = g_syncCreateCalls.initCritSec(m_cs, kCritSecSpinCount);
  return nonzero && zero && section ? 1 : 0;
}

BOOL CCountGate::IsValid() const {
  return m_zeroEvent.GetHandle() != nullptr && m_nonzeroEvent.GetHandle() != nullptr && m_cs.IsInitialized() ? 1 : 0;
}

// The nonzero event first, then the zero event; the result is the second call's.
BOOL CCountGate::UpdateEvents() {
  if (m_value != 0) {
    m_nonzeroEvent.Set();
    return m_zeroEvent.Reset();
  }
  m_nonzeroEvent.Reset();
  return m_zeroEvent.Set();
}

BOOL CCountGate::Sync() {
  if (!IsValid()) return 0;
  return UpdateEvents();
}

// The value and both events move together, inside the section.
void CCountGate::Change(bool replace, LONG amount) {
  if (!m_cs.IsInitialized()) return;  // never had Init: nothing to lock
  CCritSecLock lock(m_cs);
  m_value = replace ? amount : m_value + amount;
  UpdateEvents();
}

void CCountGate::Set(LONG value) { Change(true, value); }
void CCountGate::Increment() { Change(false, 1); }
void CCountGate::Decrement() { Change(false, -1); }
void CCountGate::Add(LONG delta) { Change(false, delta); }

CPassGate::CPassGate() {
  g_syncCreateCalls.createEvent(m_arrivalEvent, TRUE, FALSE);
  g_syncCreateCalls.createEvent(m_gateEvent, TRUE, TRUE);
}

CPassGate::~CPassGate() {
  if (m_gateEvent.GetHandle() != nullptr) m_gateEvent.Close();
  if (m_arrivalEvent.GetHandle() != nullptr) m_arrivalEvent.Close();
}

BOOL CPassGate::IsValid() const {
  return m_gateEvent.GetHandle() != nullptr && m_arrivalEvent.GetHandle() != nullptr ? 1 : 0;
}

BOOL CPassGate::Block() { return m_gateEvent.Reset(); }
BOOL CPassGate::Unblock() { return m_gateEvent.Set(); }

BOOL CPassGate::Pass(DWORD milliseconds) {
  m_arrivalEvent.Set();
  WaitOne(m_gateEvent.GetHandle(), milliseconds);  // opened or timed out: the same way on
  return m_arrivalEvent.Reset();
}

DWORD CPassGate::WaitForArrival(DWORD milliseconds) { return WaitOne(m_arrivalEvent.GetHandle(), milliseconds); }
