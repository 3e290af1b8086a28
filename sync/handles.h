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
#include <utility>

#include "util/unique_handle.h"

// The spin count the code base's critical sections are made with: their
// owners leave them within a few instructions, so a waiter spins before it
// sleeps, where another processor can run the owner.
const DWORD kCritSecSpinCount = 4000;

// The processors this process may run on, from its affinity mask
// (GetSystemInfo counts the machine's, whatever the affinity); 1 when the
// system cannot tell. On one, a thread that spins waiting holds the
// processor the thread it waits for needs. The client's queues, where host
// threads and the workers meet on every packet, spin only on more than one;
// the toolkit's locks, the log and the tools keep kCritSecSpinCount: nothing
// shows them contended in a confined process, and the system itself drops
// the spin on a machine of one processor.
unsigned int AvailableProcessors();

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

// The one handle, in the code base's one owner (util/unique_handle.h), and
// the ways the owners below differ from it, as the table above lists. Every
// owner is move-only: a move hands the handle over and leaves the source
// empty; ReleaseHandle gives it up to the caller, unclosed (Release, where
// an owner has one, is the object's own operation: ReleaseSemaphore,
// ReleaseMutex).
class CHandleOwner {
 public:
  HANDLE GetHandle() const { return m_handle.Get(); }
  HANDLE ReleaseHandle() { return m_handle.Release(); }

 protected:
  CHandleOwner() = default;
  ~CHandleOwner() = default;
  CHandleOwner(CHandleOwner&&) = default;
  CHandleOwner& operator=(CHandleOwner&&) = default;

  // Stores what the platform returned (null on failure); a handle held
  // before is forgotten, not closed: the semaphore, mutex and thread owners'
  // rule, which leaves it to the caller.
  BOOL Store(HANDLE handle) {
    m_handle.Release();
    m_handle.Reset(handle);
    return handle != nullptr ? 1 : 0;
  }

  CHandle m_handle;
};

// Events, semaphores and mutexes: closed by Close or at destruction. Close
// calls CloseHandle whether or not a handle is held, so it returns 0 on an
// empty owner.
class CKernelObjectHandle : public CHandleOwner {
 public:
  BOOL Close() { return m_handle.Close(); }

 protected:
  CKernelObjectHandle() = default;
};

class CEventHandle : public CKernelObjectHandle {
 public:
  // Both close a handle held before: the event owner's own rule.
  BOOL Create(BOOL manualReset, BOOL initialState, const wchar_t* name) {
    m_handle.Reset();
    return Store(::CreateEventW(nullptr, manualReset, initialState, name));
  }
  BOOL Open(DWORD desiredAccess, BOOL inheritHandle, const wchar_t* name) {
    m_handle.Reset();
    return Store(::OpenEventW(desiredAccess, inheritHandle, name));
  }
  BOOL Set() { return ::SetEvent(GetHandle()); }
  BOOL Reset() { return ::ResetEvent(GetHandle()); }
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
    return ::ReleaseSemaphore(GetHandle(), releaseCount, previousCount);
  }
};

class CMutexHandle : public CKernelObjectHandle {
 public:
  BOOL Create(BOOL initialOwner, const wchar_t* name) { return Store(::CreateMutexW(nullptr, initialOwner, name)); }
  BOOL Open(DWORD desiredAccess, BOOL inheritHandle, const wchar_t* name) {
    return Store(::OpenMutexW(desiredAccess, inheritHandle, name));
  }
  BOOL Release() { return ::ReleaseMutex(GetHandle()); }
};

// A thread's handle and id. Closing the handle does not stop the thread, and
// destruction leaves a held handle to the holder's Close.
class CThreadHandle : public CHandleOwner {
 public:
  CThreadHandle() = default;
  ~CThreadHandle() { m_handle.Release(); }
  CThreadHandle(CThreadHandle&& other) noexcept { *this = std::move(other); }
  // The id is taken, and left 0, before the handle moves: nothing of `other`
  // is read after it has been moved from.
  CThreadHandle& operator=(CThreadHandle&& other) noexcept {
    const DWORD threadId = std::exchange(other.m_threadId, 0);
    CHandleOwner::operator=(std::move(other));
    m_threadId = threadId;
    return *this;
  }

  BOOL Create(LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags) {
    return Store(::CreateThread(nullptr, 0, start, parameter, creationFlags, &m_threadId));
  }
  BOOL Close() {
    if (!GetHandle()) return 1;
    m_threadId = 0;
    return m_handle.Close();
  }
  DWORD GetThreadId() const { return m_threadId; }

 private:
  DWORD m_threadId = 0;
};

static_assert(sizeof(CEventHandle) == sizeof(HANDLE), "one handle member");
static_assert(sizeof(CSemaphoreHandle) == sizeof(HANDLE), "one handle member");
static_assert(sizeof(CMutexHandle) == sizeof(HANDLE), "one handle member");
// The thread id after the handle, padded to the handle's alignment (to 16
// bytes on x64).
static_assert(sizeof(CThreadHandle) ==
                  (sizeof(HANDLE) + sizeof(DWORD) + alignof(HANDLE) - 1) / alignof(HANDLE) * alignof(HANDLE),
              "handle, then thread id");
