// CUniqueHandle: the one owner of a system handle in this code base. Who
// closes a handle, and when, is written here once; the kind of handle comes
// from a traits class that names its empty value and its close function.
//
//   Get()        the held value, or the traits' empty value
//   Reset(h)     closes the held handle (if any), then holds h
//   Release()    gives the held handle up, unclosed: it is the caller's now
//   Close()      closes and empties; the close function's own result, also
//                for the empty value (CloseHandle(null) fails with
//                ERROR_INVALID_HANDLE, and says so)
//
// Move-only: a move hands the handle over and leaves the source empty, so a
// handle has one owner at any time and is closed once. Destruction closes a
// held handle. Reset and destruction keep the thread's last error as the
// caller left it: an owner going out of scope between a failing call and the
// caller's GetLastError must not change what it reads. (Close is asked for
// the close's own result, and leaves its error.) No locking: one thread
// changes an owner at a time.
#pragma once

#include "util/platform.h"

template <class Traits>
class CUniqueHandle {
 public:
  using Type = typename Traits::Type;

  CUniqueHandle() = default;
  explicit CUniqueHandle(Type handle) : m_handle(handle) {}
  ~CUniqueHandle() { Reset(); }
  CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(other.Release()) {}
  CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  CUniqueHandle(const CUniqueHandle&) = delete;
  CUniqueHandle& operator=(const CUniqueHandle&) = delete;

  Type Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != Traits::Empty(); }

  void Reset(Type handle = Traits::Empty()) {
    const Type old = m_handle;
    m_handle = handle;
    if (old == Traits::Empty()) return;
    const DWORD error = ::GetLastError();
    Traits::Close(old);
    ::SetLastError(error);
  }
  Type Release() {
    const Type handle = m_handle;
    m_handle = Traits::Empty();
    return handle;
  }
  BOOL Close() { return Traits::Close(Release()); }

 private:
  Type m_handle = Traits::Empty();
};

// Kernel objects (events, semaphores, mutexes, threads, mappings, files):
// null when empty; a creation that fails with INVALID_HANDLE_VALUE (files)
// is stored as null by its caller.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  static BOOL Close(Type handle) { return ::CloseHandle(handle); }
};
using CHandle = CUniqueHandle<KernelHandleTraits>;

// Directory searches of FindFirstFileW: INVALID_HANDLE_VALUE when empty,
// closed with FindClose.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Empty() { return INVALID_HANDLE_VALUE; }
  static BOOL Close(Type handle) { return ::FindClose(handle); }
};
using CFindHandle = CUniqueHandle<FindHandleTraits>;

// Windows Sockets handles: INVALID_SOCKET when empty, closed with
// closesocket (its result as a BOOL: true when it succeeded).
struct SocketTraits {
  using Type = SOCKET;
  static Type Empty() { return INVALID_SOCKET; }
  static BOOL Close(Type socket) { return ::closesocket(socket) == 0; }
};
using CSocketHandle = CUniqueHandle<SocketTraits>;

// Local-heap blocks (FormatMessage's FORMAT_MESSAGE_ALLOCATE_BUFFER, and
// LocalAlloc): null when empty, freed with LocalFree (its result as a BOOL:
// true when the block was freed).
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Empty() { return nullptr; }
  static BOOL Close(Type block) { return ::LocalFree(block) == nullptr; }
};
using CLocalMemory = CUniqueHandle<LocalMemoryTraits>;
