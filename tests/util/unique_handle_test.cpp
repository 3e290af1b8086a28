#include "util/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool IsOpen(HANDLE h) {
  DWORD flags;
  // Only success counts; the call fails for a value that is no open handle, and the flags are
  // dropped.
  return ::GetHandleInformation(h, &flags) != 0;
}

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandle, ResetClosesTheEarlierHandleAndMoveAssignmentTheTarget) {
  const HANDLE first = NewEvent();
  const HANDLE second = NewEvent();
  CHandle owner(first);
  owner.Reset(second);
  // Checked before the next NewEvent, since Windows may reuse a closed handle's value and IsOpen
  // would then report true.
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(second, owner.Get());
  CHandle other(NewEvent());
  const HANDLE third = other.Get();
  owner = std::move(other);  // the handle the target held is closed
  EXPECT_FALSE(IsOpen(second));
  EXPECT_EQ(third, owner.Get());
  EXPECT_FALSE(other);
}

TEST(UniqueHandle, CloseOnAnEmptyOwnerGivesTheCloseFunctionsRefusal) {
  CHandle owner;
  ::SetLastError(0);
  // The last error was cleared first, so the code read next comes from this call.
  EXPECT_EQ(0, owner.Close());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), ::GetLastError());
  owner.Reset(NewEvent());
  EXPECT_NE(0, owner.Close());
  EXPECT_FALSE(owner);
}

TEST(UniqueHandle, DestructionClosesAndReleaseGivesUp) {
  HANDLE kept;
  HANDLE closed;
  {
    CHandle a(NewEvent());
    CHandle b(NewEvent());
    closed = a.Get();
    // b is empty from here, so its destructor leaves the event open and the test must close it.
    kept = b.Release();
    EXPECT_FALSE(b);
  }
  EXPECT_FALSE(IsOpen(closed));
  EXPECT_TRUE(IsOpen(kept));
  ::CloseHandle(kept);
}

// A search's empty value is INVALID_HANDLE_VALUE, not null.
TEST(UniqueHandle, FindHandleIsEmptyOnAFailedSearch) {
  WIN32_FIND_DATAW found;
  const CFindHandle none(::FindFirstFileW(L"C:\\no such directory here\\*", &found));
  // INVALID_HANDLE_VALUE is -1, so a plain null test would take this owner for a full one.
  EXPECT_FALSE(none);
  EXPECT_EQ(INVALID_HANDLE_VALUE, none.Get());
}

// An owner closed on the way out of a failing call (a Reset, a destructor)
// keeps the caller's last error, also when its own close fails.
TEST(UniqueHandle, ResetAndDestructionKeepTheCallersLastError) {
  CHandle owner(NewEvent());
  const HANDLE next = NewEvent();
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  owner.Reset(next);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  const HANDLE closedUnderIt = owner.Get();
  ASSERT_TRUE(::CloseHandle(closedUnderIt));  // the owner's close will now fail
  ::SetLastError(ERROR_ACCESS_DENIED);
  owner.Reset();
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ::GetLastError());
  {
    CLocalMemory block(::LocalAlloc(LMEM_FIXED, 16));
    ASSERT_TRUE(block);
    ::SetLastError(ERROR_BAD_FORMAT);
  }  // freed here
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), ::GetLastError());
}

// The other kinds: a socket is closed with closesocket, a local-heap block
// freed with LocalFree, each once, and each owner's empty value is its own.
TEST(UniqueHandle, SocketAndLocalMemoryOwnersCloseWithTheirOwnFunction) {
  WSADATA data;
  ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
  SOCKET raw;
  {
    CSocketHandle socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(socket);
    raw = socket.Get();
  }
  int type = 0;
  int length = sizeof type;
  EXPECT_EQ(SOCKET_ERROR, ::getsockopt(raw, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length));
  EXPECT_EQ(WSAENOTSOCK, ::WSAGetLastError());
  EXPECT_FALSE(CSocketHandle());
  EXPECT_EQ(INVALID_SOCKET, CSocketHandle().Get());
  ::WSACleanup();

  CLocalMemory block(::LocalAlloc(LMEM_FIXED, 16));
  ASSERT_TRUE(block);
  EXPECT_NE(0, block.Close());  // LocalFree gave the block back
  EXPECT_FALSE(block);
  EXPECT_EQ(nullptr, CLocalMemory().Get());
}

}  // namespace
