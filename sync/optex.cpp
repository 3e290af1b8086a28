#include "sync/optex.h"

#include <new>

std::atomic<LONG> g_optexSingleProcessor{-1};

namespace {

// Both kernel-object names are formed in a buffer of this size.
const size_t kNameBufferSize = 100;
const char kEventPrefix[] = "Optex_Event_";
const char kMappingPrefix[] = "Optex_MMF_";
static_assert(sizeof kEventPrefix - 1 + COptex::kMaxNameBytes + 1 == kNameBufferSize,
              "the longest name fills the buffer after the longer prefix");

}  // namespace

COptex::COptex(DWORD spinCount, BOOL nameIsWide, const void* name) {
  if (g_optexSingleProcessor.load(std::memory_order_relaxed) == -1) {
    // Two first constructions on two threads both read the same count: the
    // value they store is the same, and only -1 is replaced.
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    LONG unknown = -1;
    g_optexSingleProcessor.compare_exchange_strong(unknown, info.dwNumberOfProcessors == 1 ? 1 : 0,
                                                   std::memory_order_relaxed);
  }

  if (name == nullptr) {
    if (!m_event.Create(FALSE, FALSE, nullptr)) {
      DWORD error = ::GetLastError();
      ReleaseObjects();
      ::SetLastError(error);
      return;
    }
    m_pShared = new (std::nothrow) OptexShared();  // value-initialised: all zero
    if (m_pShared == nullptr) {
      ReleaseObjects();
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return;
    }
  } else {
    // The event is made through its owner, which takes a wide name: the ANSI
    // name is widened with the ANSI code page, exactly as CreateEventA does,
    // so the kernel object's name is the same as a narrow creation's.
    char objectName[kNameBufferSize];
    wchar_t wideObjectName[kNameBufferSize];  // never more units than ANSI bytes
    if (JoinObjectName(objectName, sizeof objectName, kEventPrefix, nameIsWide, name) == nullptr) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return;
    }
    if (::MultiByteToWideChar(CP_ACP, 0, objectName, -1, wideObjectName, kNameBufferSize) == 0 ||
        !m_event.Create(FALSE, FALSE, wideObjectName)) {
      DWORD error = ::GetLastError();
      ReleaseObjects();
      ::SetLastError(error);
      return;
    }
    // The mapping prefix is shorter than the event prefix, so this name fits
    // whenever the event's did.
    JoinObjectName(objectName, sizeof objectName, kMappingPrefix, nameIsWide, name);
    // A new mapping is zero-filled by the platform: a new record is all zero.
    m_mapping.Reset(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(OptexShared), objectName));
    if (m_mapping) m_pShared = static_cast<OptexShared*>(::MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (m_pShared == nullptr) {
      DWORD error = ::GetLastError();
      ReleaseObjects();
      ::SetLastError(error);
      return;
    }
  }

  // With one processor the record's spin count is left as it is (0 for a new
  // record): the owner cannot run to free the lock while another thread spins.
  if (g_optexSingleProcessor.load(std::memory_order_relaxed) == 0)
    AtomicExchange(reinterpret_cast<volatile LONG*>(&m_pShared->m_spinCount), static_cast<LONG>(spinCount));
}

COptex::~COptex() { ReleaseObjects(); }

// Unmaps and closes what a (possibly half-made) lock holds; the named record
// lives on for other holders of the mapping.
void COptex::ReleaseObjects() {
  if (m_mapping) {
    if (m_pShared != nullptr) ::UnmapViewOfFile(m_pShared);
    m_mapping.Reset();
  } else {
    delete m_pShared;
  }
  m_pShared = nullptr;
  if (m_event.GetHandle() != nullptr) m_event.Close();
}

BOOL COptex::TryEnter() {
  // A failed construction leaves no record (ReleaseObjects), so the record
  // alone tells whether the lock is usable.
  OptexShared* shared = m_pShared;
  if (shared == nullptr) return 0;
  const DWORD self = ::GetCurrentThreadId();
  DWORD retriesLeft = shared->m_spinCount;
  for (;;) {
    if (::InterlockedCompareExchange(&shared->m_lockCount, 1, 0) == 0) {
      shared->m_ownerThreadId = self;
      shared->m_recursionCount = 1;
      return 1;
    }
    if (shared->m_ownerThreadId == self) {
      ::InterlockedIncrement(&shared->m_lockCount);
      shared->m_recursionCount = shared->m_recursionCount + 1;
      return 1;
    }
    if (retriesLeft == 0) return 0;
    --retriesLeft;
  }
}

void COptex::Enter() {
  if (TryEnter()) return;
  OptexShared* shared = m_pShared;
  if (shared == nullptr) return;  // no event to wait on: see the header
  const DWORD self = ::GetCurrentThreadId();
  // Announce this thread as a waiter. A result of 1 means the lock was freed
  // in the meantime and the announcement is the entry; otherwise the owner's
  // last Leave sets the auto-reset event for exactly one announced waiter,
  // and a waiter that has not begun its wait yet still finds the event set.
  if (::InterlockedIncrement(&shared->m_lockCount) != 1) WaitOne(m_event.GetHandle(), INFINITE);
  shared->m_ownerThreadId = self;
  shared->m_recursionCount = 1;
}

void COptex::Leave() {
  OptexShared* shared = m_pShared;
  if (shared == nullptr) return;
  if (shared->m_ownerThreadId != ::GetCurrentThreadId()) {
    // A non-owner's Leave is a programming error: report it to a debugger and
    // leave the record alone, so the real owner's state is not corrupted.
    ::DebugBreak();
    return;
  }
  shared->m_recursionCount = shared->m_recursionCount - 1;
  if (shared->m_recursionCount > 0) {
    ::InterlockedDecrement(&shared->m_lockCount);
    return;
  }
  shared->m_ownerThreadId = 0;
  if (::InterlockedDecrement(&shared->m_lockCount) > 0) m_event.Set();
}

void COptex::SetSpinCount(DWORD spinCount) {
  if (m_pShared == nullptr || g_optexSingleProcessor.load(std::memory_order_relaxed) != 0) return;
  AtomicExchange(reinterpret_cast<volatile LONG*>(&m_pShared->m_spinCount), static_cast<LONG>(spinCount));
}
