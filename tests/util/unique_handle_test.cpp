/*
 * Checks handle ownership against live kernel objects: each test keeps raw copies of the handles
 * it gives an owner, then asks Windows whether those values are still open.
 */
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

}  // namespace
