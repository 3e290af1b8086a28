// Owners of one platform synchronization object each, and thin free functions
// over waits and interlocked operations.
//
// Every owner passes its operations one to one to the Win32 call behind it and
// hands the system's result back unchanged; the error code stays with
// GetLastError. What the owners settle is who closes a handle, and when:
//
//   owner              Create/Open over a held handle   Close() when empty   destruction
//   CEventHandle       closes the earlier handle        0 (CloseHandle(0))   closes
//   CSemaphoreHandle   overwrites it (caller closes)    0                    closes
//   CMutexHandle       overwrites it (caller closes)    0                    closes
//   CThreadHandle      overwrites it (caller closes)    1, calls nothing     leaves it open
//
// Owners add no locking: Create, Open, Close and destruction must not race with
// another thread's use of the same owner; the object's own operations (Set,
// Release, waits on GetHandle()) are as thread-safe as the platform makes them.
#pragma once

#include "util/platform.h"

#include <cstddef>

LONG AtomicExchangeAdd(volatile LONG* target, LONG addend);
LONG AtomicExchange(volatile LONG* target, LONG value);
DWORD WaitOne(HANDLE handle, DWORD timeoutMs);
DWORD WaitMany(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);
void SleepFor(DWORD ms);

// Joins a narrow first part and a second part (wide text when `wide` is
// nonzero, converted to the ANSI code page; narrow otherwise) into `out`,
// which holds `outSize` bytes. Returns `out`, or null with `out` holding the
// empty string when `second` is null or the joined text and its terminator do
// not fit (an unbounded format into a caller's buffer is never made).
char* JoinObjectName(char* out, size_t outSize, const char* first, BOOL wide, const void* second);

class CCritSec {
 public:
  CCritSec() = default;
  ~CCritSec() { Delete(); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  BOOL Init(DWORD spinCount) {
    m_initResult = ::InitializeCriticalSectionAndSpinCount(&m_section, spinCount);
    return m_initResult;
  }
  // Enter, Leave, TryEnter, SetSpinCount and SleepOn require a successful Init.
  void Enter() { ::EnterCriticalSection(&m_section); }
  void Leave() { ::LeaveCriticalSection(&m_section); }
  BOOL TryEnter() { return ::TryEnterCriticalSection(&m_section); }
  DWORD SetSpinCount(DWORD spinCount) { return ::SetCriticalSectionSpinCount(&m_section, spinCount); }
  // Leaves the entered section, sleeps on `condition` until woken (or
  // timeoutMs) and enters it again: SleepConditionVariableCS.
  BOOL SleepOn(CONDITION_VARIABLE* condition, DWORD timeoutMs) {
    return ::SleepConditionVariableCS(condition, &m_section, timeoutMs);
  }
  void Delete() {
    if (m_initResult) ::DeleteCriticalSection(&m_section);
    m_initResult = 0;
  }
  // Nonzero between a successful Init and Delete: whether the section may be used.
  BOOL IsInitialized() const { return m_initResult; }

 private:
  CRITICAL_SECTION m_section;
  BOOL m_initResult = 0;  // nonzero only between a successful Init and Delete
};

// Holds a CCritSec entered for one scope.
class CCritSecLock {
 public:
  explicit CCritSecLock(CCritSec& cs) : m_cs(cs) { m_cs.Enter(); }
  ~CCritSecLock() { m_cs.Leave(); }
  CCritSecLock(const CCritSecLock&) = delete;
  CCritSecLock& operator=(const CCritSecLock&) = delete;

 private:
  CCritSec& m_cs;
};

// The one handle member and the rule for closing it; the owners below differ
// only in the ways the table above lists.
class CHandleOwner {
 public:
  HANDLE GetHandle() const { return m_handle; }
  CHandleOwner(const CHandleOwner&) = delete;
  CHandleOwner& operator=(const CHandleOwner&) = delete;

 protected:
  CHandleOwner() = default;
  ~CHandleOwner() = default;

  // Stores what the platform returned (null on failure) over the member.
  BOOL Store(HANDLE handle) {
    m_handle = handle;
    return handle != nullptr ? 1 : 0;
  }
  // CloseHandle on the member, held or not; the member becomes null.
  BOOL CloseMember() {
    BOOL result = ::CloseHandle(m_handle);
    m_handle = nullptr;
    return result;
  }

  HANDLE m_handle = nullptr;
};

// Events, semaphores and mutexes: closed by Close or at destruction.
class CKernelObjectHandle : public CHandleOwner {
 public:
  BOOL Close() { return CloseMember(); }

 protected:
  CKernelObjectHandle() = default;
  ~CKernelObjectHandle() {
    if (m_handle) ::CloseHandle(m_handle);
  }
};

class CEventHandle : public CKernelObjectHandle {
 public:
  BOOL Create(BOOL manualReset, BOOL initialState, const wchar_t* name) {
    CloseHeld();
    return Store(::CreateEventW(nullptr, manualReset, initialState, name));
  }
  BOOL Open(DWORD desiredAccess, BOOL inheritHandle, const wchar_t* name) {
    CloseHeld();
    return Store(::OpenEventW(desiredAccess, inheritHandle, name));
  }
  BOOL Set() { return ::SetEvent(m_handle); }
  BOOL Reset() { return ::ResetEvent(m_handle); }

 private:
  void CloseHeld() {
    if (m_handle) CloseMember();
  }
};

class CSemaphoreHandle : public CKernelObjectHandle {
 public:
  BOOL Create(LONG initialCount, LONG maximumCount, const wchar_t* name) {
    return Store(::CreateSemaphoreW(nullptr, initialCount, maximumCount, name));
  }
  BOOL Open(DWORD desiredAccess, BOOL inheritHandle, const wchar_t* name) {
    return Store(::OpenSemaphoreW(desiredAccess, inheritHandle, name));
  }
  BOOL Release(LONG releaseCount, LONG* previousCount) {
    return ::ReleaseSemaphore(m_handle, releaseCount, previousCount);
  }
};

class CMutexHandle : public CKernelObjectHandle {
 public:
  BOOL Create(BOOL initialOwner, const wchar_t* name) {
    return Store(::CreateMutexW(nullptr, initialOwner, name));
  }
  BOOL Open(DWORD desiredAccess, BOOL inheritHandle, const wchar_t* name) {
    return Store(::OpenMutexW(desiredAccess, inheritHandle, name));
  }
  BOOL Release() { return ::ReleaseMutex(m_handle); }
};

// A thread's handle and id. Closing the handle does not stop the thread, and
// destruction leaves a held handle to the holder's Close.
class CThreadHandle : public CHandleOwner {
 public:
  BOOL Create(LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags) {
    return Store(::CreateThread(nullptr, 0, start, parameter, creationFlags, &m_threadId));
  }
  BOOL Close() {
    if (!m_handle) return 1;
    BOOL result = CloseMember();
    m_threadId = 0;
    return result;
  }
  DWORD GetThreadId() const { return m_threadId; }

 private:
  DWORD m_threadId = 0;
};

static_assert(sizeof(CEventHandle) == sizeof(HANDLE), "one handle member");
static_assert(sizeof(CSemaphoreHandle) == sizeof(HANDLE), "one handle member");
static_assert(sizeof(CMutexHandle) == sizeof(HANDLE), "one handle member");
static_assert(sizeof(CThreadHandle) == sizeof(HANDLE) + sizeof(DWORD), "handle, then thread id");
