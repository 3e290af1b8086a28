/*
 * Runs one typed contract over the event, semaphore, mutex and thread handle owners, then checks
 * behaviour particular to each, along with the critical section, the name joiner and the atomic
 * and wait wrappers. Each traits struct supplies an owner type, a uniform Create and constants
 * saying where the owners differ, so one test body picks its expectation through TypeParam. The
 * contract tests save the raw handle before a close, move or destruction and ask the system about
 * it afterwards, because the owner by then reports only that it is empty.
 */
#include "sync/handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// Whether `h` is still an open handle of this process.
bool IsOpen(HANDLE h) {
  // The call fails for a value that is not an open handle, so its result alone is the answer and
  // the flags are dropped. A closed value that has been handed out again reads as open, so ask
  // before creating another handle.
  DWORD flags;
  return ::GetHandleInformation(h, &flags) != 0;
}

DWORD WINAPI ReturnAtOnce(void*) { return 0; }

// What the common contract needs to know of each owner.
struct EventOwner {
  using Owner = CEventHandle;
  static BOOL Create(Owner& o) { return o.Create(TRUE, FALSE, nullptr); }
  // The exact value Close must return on an empty owner, compared for equality: 0 here, 1 for the
  // thread owner.
  static constexpr BOOL kCloseWhenEmpty = 0;
  // Where this is false, a second Create drops the first handle still open, and the caller must
  // have saved it in order to close it.
  static constexpr bool kClosesEarlierOnCreate = true;
  static constexpr bool kClosesOnDestruction = true;
};
struct SemaphoreOwner {
  using Owner = CSemaphoreHandle;
  static BOOL Create(Owner& o) { return o.Create(0, 0x7FFFFFFF, nullptr); }
  static constexpr BOOL kCloseWhenEmpty = 0;
  static constexpr bool kClosesEarlierOnCreate = false;
  static constexpr bool kClosesOnDestruction = true;
};
struct MutexOwner {
  using Owner = CMutexHandle;
  static BOOL Create(Owner& o) { return o.Create(FALSE, nullptr); }
  static constexpr BOOL kCloseWhenEmpty = 0;
  static constexpr bool kClosesEarlierOnCreate = false;
  static constexpr bool kClosesOnDestruction = true;
};
// The contract's threads are made suspended and never run: a thread still
// starting up while the test process exits has crashed that process under Wine.
struct ThreadOwner {
  using Owner = CThreadHandle;
  static BOOL Create(Owner& o) { return o.Create(ReturnAtOnce, nullptr, CREATE_SUSPENDED); }
  static constexpr BOOL kCloseWhenEmpty = 1;
  static constexpr bool kClosesEarlierOnCreate = false;
  // False means the handle outlives its owner, so the destruction test has to close it itself.
  static constexpr bool kClosesOnDestruction = false;
};

template <class T>
class HandleOwnerContract : public ::testing::Test {};
using Owners = ::testing::Types<EventOwner, SemaphoreOwner, MutexOwner, ThreadOwner>;
// Every TYPED_TEST of this suite runs once for each type in Owners. Another owner joins by adding
// a traits struct with the same members to that list.
TYPED_TEST_SUITE(HandleOwnerContract, Owners);

TYPED_TEST(HandleOwnerContract, StartsEmptyAndCloseOnEmptyChangesNothing) {
  typename TypeParam::Owner owner;
  EXPECT_EQ(nullptr, owner.GetHandle());
  EXPECT_EQ(TypeParam::kCloseWhenEmpty, owner.Close());
  EXPECT_EQ(nullptr, owner.GetHandle());
}

TYPED_TEST(HandleOwnerContract, CreateThenCloseLeavesItEmpty) {
  typename TypeParam::Owner owner;
  ASSERT_EQ(1, TypeParam::Create(owner));
  // Saved now because the owner returns null after Close, and the last check needs the old value.
  HANDLE h = owner.GetHandle();
  ASSERT_NE(nullptr, h);
  EXPECT_NE(0, owner.Close());
  EXPECT_EQ(nullptr, owner.GetHandle());
  EXPECT_FALSE(IsOpen(h));
}

TYPED_TEST(HandleOwnerContract, CreatingAgainClosesTheEarlierHandleOnlyWhereDocumented) {
  typename TypeParam::Owner owner;
  ASSERT_EQ(1, TypeParam::Create(owner));
  HANDLE first = owner.GetHandle();
  ASSERT_EQ(1, TypeParam::Create(owner));
  if (TypeParam::kClosesEarlierOnCreate) {
    // The closed value may be handed out again at once; see EventHandle below.
    EXPECT_NE(nullptr, owner.GetHandle());
  } else {
    // Nothing was closed, so `first` cannot have been reused.
    EXPECT_NE(first, owner.GetHandle());
    EXPECT_TRUE(IsOpen(first));
    ::CloseHandle(first);  // the caller's to close, as documented
  }
  owner.Close();
}

// A named event lives while a handle to it is open: once the owner has closed
// its first handle, the first name is gone.
TEST(EventHandle, CreatingAgainClosesTheEarlierEvent) {
  CEventHandle owner;
  ASSERT_EQ(1, owner.Create(TRUE, FALSE, L"KorvaneTest_FirstEvent"));
  ASSERT_EQ(1, owner.Create(TRUE, FALSE, L"KorvaneTest_SecondEvent"));
  CEventHandle probe;
  // This Open fails only if no handle to the first event remains, which shows the close without
  // relying on a handle value. The second name opening shows that the access asked for is not the
  // reason.
  EXPECT_EQ(0, probe.Open(SYNCHRONIZE, FALSE, L"KorvaneTest_FirstEvent"));
  EXPECT_EQ(1, probe.Open(SYNCHRONIZE, FALSE, L"KorvaneTest_SecondEvent"));
}

TYPED_TEST(HandleOwnerContract, DestructionClosesOnlyWhereDocumented) {
  HANDLE h;
  {
    // The inner scope destroys the owner before the check, while `h` lives on outside it.
    typename TypeParam::Owner owner;
    ASSERT_EQ(1, TypeParam::Create(owner));
    h = owner.GetHandle();
  }
  // For the thread owner the constant is false, so the handle must still be open; for the other
  // three it must be closed.
  EXPECT_EQ(!TypeParam::kClosesOnDestruction, IsOpen(h));
  if (IsOpen(h)) ::CloseHandle(h);
}

// Every owner is move-only: a move hands the handle over and leaves the
// source empty, and ReleaseHandle gives it up unclosed.
TYPED_TEST(HandleOwnerContract, MoveHandsTheHandleOverAndReleaseHandleGivesItUp) {
  typename TypeParam::Owner first;
  ASSERT_EQ(1, TypeParam::Create(first));
  const HANDLE h = first.GetHandle();
  typename TypeParam::Owner second(std::move(first));
  EXPECT_EQ(nullptr, first.GetHandle());
  EXPECT_EQ(h, second.GetHandle());
  typename TypeParam::Owner third;
  // The target is empty here, so this covers the transfer alone and not what happens to a handle
  // already held.
  third = std::move(second);
  EXPECT_EQ(nullptr, second.GetHandle());
  EXPECT_EQ(h, third.ReleaseHandle());
  EXPECT_EQ(nullptr, third.GetHandle());
  EXPECT_TRUE(IsOpen(h));
  ::CloseHandle(h);
}

TEST(ThreadHandle, KeepsTheIdUntilClosed) {
  CThreadHandle thread;
  EXPECT_EQ(0u, thread.GetThreadId());
  // Created suspended, so the id is compared before the thread has run; it ends only after
  // ResumeThread.
  ASSERT_EQ(1, thread.Create(ReturnAtOnce, nullptr, CREATE_SUSPENDED));
  EXPECT_EQ(::GetThreadId(thread.GetHandle()), thread.GetThreadId());
  ::ResumeThread(thread.GetHandle());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitOne(thread.GetHandle(), 10000));
  EXPECT_NE(0, thread.Close());
  EXPECT_EQ(0u, thread.GetThreadId());
  EXPECT_EQ(nullptr, thread.GetHandle());
}

TEST(SemaphoreHandle, ReleaseOfOneSatisfiesExactlyOneWait) {
  CSemaphoreHandle semaphore;
  ASSERT_EQ(1, semaphore.Create(0, 0x7FFFFFFF, nullptr));
  // The count goes 0, then 1 after Release(1), then 0 again once the first successful wait has
  // taken it, so the last wait times out.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitOne(semaphore.GetHandle(), 0));
  ASSERT_NE(0, semaphore.Release(1, nullptr));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitOne(semaphore.GetHandle(), 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitOne(semaphore.GetHandle(), 0));
}

TEST(EventHandle, NamedCreateAndOpenReachTheSameObject) {
  CEventHandle created, opened;
  ASSERT_EQ(1, created.Create(TRUE, FALSE, L"KorvaneTest_HandlesEvent"));
  ASSERT_EQ(1, opened.Open(EVENT_ALL_ACCESS, FALSE, L"KorvaneTest_HandlesEvent"));
  // The event is manual-reset, so the successful wait below leaves it set. Only the Reset through
  // the other handle makes the final wait time out.
  ASSERT_NE(0, created.Set());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitOne(opened.GetHandle(), 0));
  ASSERT_NE(0, opened.Reset());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitOne(created.GetHandle(), 0));
  CEventHandle missing;
  EXPECT_EQ(0, missing.Open(EVENT_ALL_ACCESS, FALSE, L"KorvaneTest_NoSuchEvent"));
  // Read straight after the failed Open, before a further call can replace the thread's last
  // error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  EXPECT_EQ(nullptr, missing.GetHandle());
}

TEST(MutexHandle, ReleaseByTheOwner) {
  CMutexHandle mutex;
  // TRUE makes the creating thread the owner at once, so the first Release needs no wait before
  // it.
  ASSERT_EQ(1, mutex.Create(TRUE, nullptr));
  EXPECT_NE(0, mutex.Release());
  EXPECT_EQ(0, mutex.Release());  // no longer owned
}

DWORD WINAPI TryEnterFromAnotherThread(void* cs) { return static_cast<CCritSec*>(cs)->TryEnter(); }

TEST(CritSec, ExcludesOtherThreadsAndDeletesOnce) {
  CCritSec cs;
  ASSERT_NE(0, cs.Init(4000));
  cs.Enter();
  // A critical section lets its own thread in again, so only a different thread can show the
  // exclusion. The thread hands back TryEnter's result as its exit code.
  HANDLE t = ::CreateThread(nullptr, 0, TryEnterFromAnotherThread, &cs, 0, nullptr);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitOne(t, 10000));
  // Starts at 1 so that a failed exit code query cannot pass for a refused entry.
  DWORD entered = 1;
  ::GetExitCodeThread(t, &entered);
  ::CloseHandle(t);
  EXPECT_EQ(0u, entered);
  EXPECT_EQ(4000u, cs.SetSpinCount(100));
  cs.Leave();
  cs.Delete();
  cs.Delete();  // the second Delete, and destruction after it, delete nothing
}

TEST(JoinObjectName, JoinsNarrowAndWideAndRefusesWhatDoesNotFit) {
  char out[16];
  EXPECT_EQ(out, JoinObjectName(out, sizeof out, "Optex_", FALSE, "lock"));
  EXPECT_STREQ("Optex_lock", out);
  EXPECT_EQ(out, JoinObjectName(out, sizeof out, "Optex_", TRUE, L"lock"));
  EXPECT_STREQ("Optex_lock", out);
  // Wide text is converted to the ANSI code page (936: U+9501 is cb f8).
  EXPECT_EQ(out, JoinObjectName(out, sizeof out, "A_", TRUE, L"\x9501"));
  // The exact bytes are checked only under this code page; elsewhere the call above need only
  // succeed.
  if (::GetACP() == 936) {
    EXPECT_STREQ("A_\xcb\xf8", out);
  }
  // A null name is refused and the buffer emptied, so the text of the previous call does not
  // survive.
  EXPECT_EQ(nullptr, JoinObjectName(out, sizeof out, "Optex_", FALSE, nullptr));
  EXPECT_STREQ("", out);
  EXPECT_EQ(out, JoinObjectName(out, sizeof out, "0123456789", FALSE, "abcde"));  // 15 + terminator: fits
  EXPECT_EQ(nullptr, JoinObjectName(out, sizeof out, "0123456789", FALSE, "abcdef"));
  EXPECT_STREQ("", out);
  // The limit holds for wide names too: 10 + 6 characters and a terminator make 17 bytes for a
  // buffer of 16.
  EXPECT_EQ(nullptr, JoinObjectName(out, sizeof out, "0123456789", TRUE, L"abcdef"));
  EXPECT_STREQ("", out);
}

TEST(Atomics, ReturnThePreviousValue) {
  volatile LONG value = 5;
  // The value goes from 5 to 8 and then to -1, while the calls return 5 and 8.
  EXPECT_EQ(5, AtomicExchangeAdd(&value, 3));
  EXPECT_EQ(8, AtomicExchange(&value, -1));
  EXPECT_EQ(-1, value);
  // The first event is unset and the second set. Waiting for either therefore returns index 1, and
  // waiting for both times out.
  HANDLE events[2] = {::CreateEventA(nullptr, TRUE, FALSE, nullptr), ::CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1), WaitMany(2, events, FALSE, 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitMany(2, events, TRUE, 0));
  ::CloseHandle(events[0]);
  ::CloseHandle(events[1]);
}

}  // namespace
