/*
 * Tests COptex, a recursive lock whose state lives in a four-field record, mainly by comparing
 * snapshots of that record after each step. Private and named locks go through the same steps; a
 * named lock keeps its record in a file mapping and wakes waiters through a named event. The lock
 * count covers the holder's entries plus announced waiters, while owner and recursion count
 * describe the holder alone. Helper threads, an independent view of the mapping and a child
 * process act as the other party. The fixtures reset a global processor flag that must be set
 * before a lock is constructed, since it decides the spin count.
 */
#include "sync/optex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sync_test_support.h"

using synctest::ManualEvent;
using synctest::PollUntil;
using synctest::TestThread;
using synctest::UniqueName;

namespace {

// One snapshot of a lock's record.
struct Record {
  DWORD spinCount;
  // Holder's entries plus announced waiters. A value of 2 can mean one thread that entered twice
  // or one holder and one waiter; the recursion count tells them apart.
  LONG lockCount;
  // Zero while nobody owns the lock. That includes the time between a hand-off and the waiter's
  // waking, when the lock count is already 1.
  DWORD ownerThreadId;
  LONG recursionCount;
  bool operator==(const Record& o) const {
    return spinCount == o.spinCount && lockCount == o.lockCount && ownerThreadId == o.ownerThreadId &&
           recursionCount == o.recursionCount;
  }
};

// gtest prints both sides of a failed comparison through this. It is found by argument-dependent
// lookup, so it must stay in the same namespace as Record.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{spin " << r.spinCount << ", lock " << r.lockCount << ", owner " << r.ownerThreadId << ", recursion "
            << r.recursionCount << "}";
}

Record Snap(const volatile OptexShared* shared) {
  // The fields are read one after another, not as one atomic step. A snapshot is consistent only
  // while no other thread is changing the record, so tests take it with the other party blocked or
  // finished.
  return Record{shared->m_spinCount, shared->m_lockCount, shared->m_ownerThreadId, shared->m_recursionCount};
}
Record Snap(const COptex& lock) { return Snap(lock.GetShared()); }

// Record values with the spin count left out of the comparison.
Record State(const COptex& lock, LONG lockCount, DWORD owner, LONG recursion) {
  // Copying the live spin count makes both sides agree on it: for a lock holding 100, State(lock,
  // 1, self, 1) is {100, 1, self, 1}. The lock must be valid, because a refused one has a null
  // record.
  return Record{lock.GetShared()->m_spinCount, lockCount, owner, recursion};
}

// A view of a named lock's record opened independently of COptex, the way
// another process built on the same format would see it.
class RawRecordView {
 public:
  explicit RawRecordView(const std::string& lockName) {
    std::string mappingName = "Optex_MMF_" + lockName;
    // Opens an existing mapping and never creates one, so the COptex under test must be
    // constructed first.
    m_mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, mappingName.c_str());
    // 16 bytes hold the four 32-bit fields. If either step fails, the view stays null and IsOpen
    // reports it.
    if (m_mapping != nullptr)
      m_view = static_cast<unsigned char*>(::MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 16));
  }
  ~RawRecordView() {
    if (m_view != nullptr) ::UnmapViewOfFile(m_view);
    if (m_mapping != nullptr) ::CloseHandle(m_mapping);
  }
  bool IsOpen() const { return m_view != nullptr; }
  // The 32-bit little-endian field at `offset`.
  DWORD Field(size_t offset) const {
    // Built byte by byte so that offsets and byte order are checked without the lock's own struct.
    // For example, bytes d2 04 00 00 give 210 + 4 * 256 = 1234. The view must be open.
    return static_cast<DWORD>(m_view[offset]) | static_cast<DWORD>(m_view[offset + 1]) << 8 |
           static_cast<DWORD>(m_view[offset + 2]) << 16 | static_cast<DWORD>(m_view[offset + 3]) << 24;
  }
  // Meant for interlocked changes, so `offset` has to be a multiple of 4 to keep the LONG aligned.
  volatile LONG* FieldPointer(size_t offset) const { return reinterpret_cast<volatile LONG*>(m_view + offset); }

 private:
  HANDLE m_mapping = nullptr;
  unsigned char* m_view = nullptr;
};

// Keeps the process-wide processor flag as each test found it. Tests that do
// not care about the processor count run as on a machine with several.
class OptexTest : public testing::Test {
 protected:
  void SetUp() override {
    m_savedFlag = g_optexSingleProcessor;
    // Zero stands for several processors, where a lock keeps the spin count it is asked for. With
    // 1 the count would become 0, and tests that compare it would fail.
    g_optexSingleProcessor = 0;
  }
  // The flag is global, so a value of 1 or -1 left by one test would change the locks built by the
  // next.
  void TearDown() override { g_optexSingleProcessor = m_savedFlag; }

 private:
  LONG m_savedFlag = -1;
};

// ---------------------------------------------------------------------------
// The record after each step, private and named locks alike.

struct LockKind {
  // Also becomes part of the gtest name, so it has to be unique within the suite and free of
  // spaces and punctuation.
  const char* label;
  bool named;
};
void PrintTo(const LockKind& c, std::ostream* os) { *os << c.label; }

class OptexRecordTest : public OptexTest, public testing::WithParamInterface<LockKind> {
 protected:
  // The generated name is kept in m_name because NamedEventIsSet derives the event name from it.
  // For a private lock m_name stays empty, so that check is for named locks only.
  std::unique_ptr<COptex> NewLock(DWORD spinCount) {
    if (!GetParam().named) return std::make_unique<COptex>(spinCount);
    m_name = UniqueName("optex-record");
    return std::make_unique<COptex>(spinCount, FALSE, m_name.c_str());
  }
  // For a named lock: whether its event is set now (consumes the signal).
  bool NamedEventIsSet() const {
    std::string eventName = "Optex_Event_" + m_name;
    HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, eventName.c_str());
    // A failed expectation does not leave the function, hence the null checks that follow; the
    // result is then false.
    EXPECT_NE(nullptr, event);
    bool set = event != nullptr && synctest::IsSignalled(event);
    if (event != nullptr) ::CloseHandle(event);
    return set;
  }

  std::string m_name;
};

TEST_P(OptexRecordTest, FreeFirstEntryRecursionAndBackToFree) {
  std::unique_ptr<COptex> lock = NewLock(100);
  ASSERT_TRUE(lock->IsValid());
  const DWORD self = ::GetCurrentThreadId();
  EXPECT_EQ((Record{100, 0, 0, 0}), Snap(*lock)) << "a new record is zero apart from the spin count";

  ASSERT_TRUE(lock->TryEnter());
  // Without waiters the lock count and recursion count move together, 1, 2, 3 going in and 2, 1, 0
  // coming out. The owner is cleared only by the last Leave.
  EXPECT_EQ(State(*lock, 1, self, 1), Snap(*lock));
  lock->Enter();
  EXPECT_EQ(State(*lock, 2, self, 2), Snap(*lock));
  ASSERT_TRUE(lock->TryEnter());
  EXPECT_EQ(State(*lock, 3, self, 3), Snap(*lock));

  lock->Leave();
  EXPECT_EQ(State(*lock, 2, self, 2), Snap(*lock));
  lock->Leave();
  EXPECT_EQ(State(*lock, 1, self, 1), Snap(*lock));
  lock->Leave();
  EXPECT_EQ(State(*lock, 0, 0, 0), Snap(*lock));
  if (GetParam().named) {
    EXPECT_FALSE(NamedEventIsSet()) << "a Leave without waiters sets no event";
  }
}

TEST_P(OptexRecordTest, LastLeaveHandsTheLockToABlockedWaiter) {
  std::unique_ptr<COptex> lock = NewLock(0);
  ASSERT_TRUE(lock->IsValid());
  lock->Enter();

  ManualEvent entered, leave;
  // Written by the waiter before it sets `entered` and read here only after waiting for that
  // event, so the two threads never touch it at once.
  Record seenByWaiter{};
  TestThread waiter([&] {
    lock->Enter();
    seenByWaiter = Snap(*lock);
    entered.Set();
    leave.Wait();
    lock->Leave();
  });
  // The announcement shows only in the record, so the test has to poll for it: 1 for the holder's
  // entry plus 1 for the waiter makes 2.
  ASSERT_TRUE(PollUntil([&] { return lock->GetShared()->m_lockCount == 2; })) << "the waiter announces itself";
  EXPECT_FALSE(entered.IsSet());

  lock->Leave();
  // The waiter's announcement now stands for its entry: the count stays 1
  // whether or not the waiter has woken yet, and no newcomer can take it.
  EXPECT_EQ(1, lock->GetShared()->m_lockCount);
  ASSERT_TRUE(entered.Wait());
  EXPECT_EQ(State(*lock, 1, waiter.Id(), 1), seenByWaiter);
  // The waiter is parked on `leave` while still holding the lock, so the record stands still
  // during this read.
  EXPECT_EQ(State(*lock, 1, waiter.Id(), 1), Snap(*lock));

  leave.Set();
  waiter.Join();
  EXPECT_EQ(State(*lock, 0, 0, 0), Snap(*lock));
}

TEST_P(OptexRecordTest, TryEnterBySecondThreadFailsAndLeavesTheRecord) {
  std::unique_ptr<COptex> lock = NewLock(1000);
  ASSERT_TRUE(lock->IsValid());
  lock->Enter();
  // Entering twice gives the record a state of its own, {2, self, 2}, so that a failed try which
  // altered either count would show.
  lock->Enter();
  const Record held = Snap(*lock);

  // Starts as a success so that the check fails if the thread never stores a result.
  BOOL entered = 1;
  Record afterTry{};
  TestThread other([&] {
    entered = lock->TryEnter();
    afterTry = Snap(*lock);
  });
  other.Join();
  EXPECT_EQ(0, entered);
  EXPECT_EQ(held, afterTry);
  EXPECT_EQ(held, Snap(*lock));

  // Both entries have to be left before another thread can get in; after one Leave this thread
  // would still own the lock.
  lock->Leave();
  lock->Leave();
  TestThread later([&] {
    entered = lock->TryEnter();
    // The thread that entered must be the one to leave, so it does so before it ends.
    if (entered) lock->Leave();
  });
  later.Join();
  EXPECT_NE(0, entered) << "a free lock is taken by any thread";
}

TEST_P(OptexRecordTest, LeaveByNonOwnerBreaksAndChangesNothing) {
  std::unique_ptr<COptex> lock = NewLock(0);
  ASSERT_TRUE(lock->IsValid());
  // Must exist before the first stray Leave, since an unhandled breakpoint exception would end the
  // test process.
  synctest::BreakpointCatcher breaks;

  lock->Leave();  // on a free lock
  EXPECT_EQ(1, breaks.Count());
  EXPECT_EQ(State(*lock, 0, 0, 0), Snap(*lock));

  lock->Enter();
  const Record held = Snap(*lock);
  TestThread intruder([&] { lock->Leave(); });
  intruder.Join();
  // The counter covers other threads as well: 1 from the Leave on the free lock and 1 from the
  // intruder.
  EXPECT_EQ(2, breaks.Count());
  EXPECT_EQ(held, Snap(*lock)) << "the owner's state survives a foreign Leave";

  lock->Leave();
  EXPECT_EQ(2, breaks.Count()) << "the owner's Leave raises no break";
  EXPECT_EQ(State(*lock, 0, 0, 0), Snap(*lock));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptexRecordTest, testing::Values(LockKind{"Private", false}, LockKind{"Named", true}),
                         [](const testing::TestParamInfo<LockKind>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Mutual exclusion that can fail: a plain counter, incremented under the lock
// with a recursive entry, must come out exact.

struct ExclusionCase {
  const char* label;
  DWORD spinCount;
  bool named;  // each thread then uses an object of its own with one name
};
void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.label; }

class OptexExclusionTest : public OptexTest, public testing::WithParamInterface<ExclusionCase> {};

TEST_P(OptexExclusionTest, PlainCounterStaysExact) {
  const int kThreads = 4;
  const int kIterations = 20000;
  const std::string name = UniqueName("optex-exclusion");
  std::vector<std::unique_ptr<COptex>> locks;
  // Private locks are shared as one object by all four threads. Named locks get one object per
  // thread, so those threads meet only through the common record and event.
  for (int t = 0; t < (GetParam().named ? kThreads : 1); ++t) {
    locks.push_back(GetParam().named ? std::make_unique<COptex>(GetParam().spinCount, FALSE, name.c_str())
                                     : std::make_unique<COptex>(GetParam().spinCount));
    ASSERT_TRUE(locks.back()->IsValid());
  }

  volatile LONG counter = 0;  // deliberately not interlocked
  // Threads now between entry and exit. It is changed with interlocked calls so that it stays
  // exact even if the lock fails to exclude.
  volatile LONG inside = 0;
  volatile LONG overlaps = 0;
  ManualEvent go;
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    COptex& lock = *locks[GetParam().named ? t : 0];
    // `t` is captured by value because the loop goes on changing it. `lock` refers to an object
    // owned by `locks`, which stays in place until the threads are joined.
    threads.push_back(std::make_unique<TestThread>([&, t] {
      // Holds every thread back until all are created, so that they compete from the start.
      go.Wait();
      for (int i = 0; i < kIterations; ++i) {
        lock.Enter();
        // Recursion alternates by iteration and by thread: thread 0 recurses on odd `i`, thread 1
        // on even `i`.
        const bool recursive = ((i + t) & 1) != 0;
        // The owner's second entry must succeed. A refusal is counted with the overlaps, so it
        // fails the test at the end.
        if (recursive && !lock.TryEnter()) ::InterlockedIncrement(&overlaps);
        if (::InterlockedIncrement(&inside) != 1) ::InterlockedIncrement(&overlaps);
        // Read and write are kept apart so that a broken lock loses updates: two threads that both
        // read 10 would both write 11, and the total would come out short.
        LONG seen = counter;
        // True for every 64th iteration, 313 times per thread, while the lock is held and the
        // counter is half updated.
        if ((i & 63) == 0) SleepFor(0);  // give another thread a chance to break in
        counter = seen + 1;
        ::InterlockedDecrement(&inside);
        if (recursive) lock.Leave();
        lock.Leave();
      }
    }));
  }
  go.Set();
  for (auto& thread : threads) thread->Join();

  // 4 threads times 20000 iterations: 80000.
  EXPECT_EQ(kThreads * kIterations, counter);
  EXPECT_EQ(0, overlaps);
  EXPECT_EQ((Record{locks[0]->GetShared()->m_spinCount, 0, 0, 0}), Snap(*locks[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptexExclusionTest,
    testing::Values(ExclusionCase{"PrivateSpin0", 0, false}, ExclusionCase{"PrivateSpin4000", 4000, false},
                    ExclusionCase{"NamedSpin0", 0, true}, ExclusionCase{"NamedSpin4000", 4000, true}),
    [](const testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Named locks in one process.

TEST_F(OptexTest, RecordLayoutSeenThroughAnIndependentView) {
  const std::string name = UniqueName("optex-layout");
  COptex lock(1234, FALSE, name.c_str());
  ASSERT_TRUE(lock.IsValid());
  RawRecordView raw(name);
  ASSERT_TRUE(raw.IsOpen());
  lock.Enter();
  lock.Enter();
  // Offsets 0, 4, 8 and 12 hold spin count, lock count, owner and recursion count. Other processes
  // map the same bytes, so moving a field would break sharing with them.
  EXPECT_EQ(1234u, raw.Field(0));
  EXPECT_EQ(2u, raw.Field(4));
  EXPECT_EQ(::GetCurrentThreadId(), raw.Field(8));
  EXPECT_EQ(2u, raw.Field(12));
  lock.Leave();
  lock.Leave();
  EXPECT_EQ(0u, raw.Field(4));
  EXPECT_EQ(0u, raw.Field(8));
  EXPECT_EQ(0u, raw.Field(12));
}

// A waiter in another process announces itself through the record alone; the
// owner's last Leave must then hand the lock off: lock count 1, owner 0, the
// named event set, and no newcomer able to take the lock.
TEST_F(OptexTest, HandOffToAWaiterOutsideThisObject) {
  const std::string name = UniqueName("optex-handoff");
  COptex lock(0, FALSE, name.c_str());
  ASSERT_TRUE(lock.IsValid());
  RawRecordView raw(name);
  ASSERT_TRUE(raw.IsOpen());
  HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, ("Optex_Event_" + name).c_str());
  ASSERT_NE(nullptr, event);

  lock.Enter();
  ::InterlockedIncrement(raw.FieldPointer(4));  // the outside waiter's announcement
  lock.Leave();
  // The holder's entry and the announcement made the count 2, and Leave took off only its own 1.
  // The owner stays 0 because the announced waiter does not exist and never writes its id.
  EXPECT_EQ(State(lock, 1, 0, 0), Snap(lock));
  EXPECT_TRUE(synctest::IsSignalled(event)) << "the event releases the announced waiter";

  BOOL newcomer = 1;
  TestThread other([&] { newcomer = lock.TryEnter(); });
  other.Join();
  EXPECT_EQ(0, newcomer) << "a handed-off lock is not free";
  EXPECT_EQ(State(lock, 1, 0, 0), Snap(lock));
  ::CloseHandle(event);
}

TEST_F(OptexTest, TwoObjectsWithOneNameBlockEachOther) {
  const std::string name = UniqueName("optex-same-name");
  COptex first(0, FALSE, name.c_str());
  COptex second(0, FALSE, name.c_str());
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  first.Enter();

  BOOL tried = 1;
  ManualEvent entered;
  TestThread other([&] {
    // The refused try must leave the count alone; otherwise the count of 2 polled for below would
    // not stand for the waiting Enter.
    tried = second.TryEnter();
    second.Enter();
    entered.Set();
    second.Leave();
  });
  ASSERT_TRUE(PollUntil([&] { return first.GetShared()->m_lockCount == 2; }));
  // `tried` is settled here: it was stored before the same thread's Enter raised the count to 2.
  EXPECT_EQ(0, tried);
  EXPECT_FALSE(entered.IsSet()) << "the second object's Enter waits for the first's owner";
  first.Leave();
  EXPECT_TRUE(entered.Wait());
  other.Join();
  // The expected record is built from one object and the actual one read through the other, so
  // equality also shows that they share a spin count.
  EXPECT_EQ(State(first, 0, 0, 0), Snap(second));
}

struct NameCase {
  const char* label;
  const wchar_t* text;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class OptexNameTest : public OptexTest, public testing::WithParamInterface<NameCase> {};

TEST_P(OptexNameTest, NarrowAndWideNamesAreOneLock) {
  // The process id keeps test runs going on at the same time from sharing a lock.
  std::wstring wide = GetParam().text + std::to_wstring(::GetCurrentProcessId());
  char narrow[200] = {};
  BOOL lossy = FALSE;
  // With a length of -1 the terminator is converted and counted too, so success is above 0 and
  // failure is 0.
  ASSERT_LT(0, ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, &lossy));
  // `lossy` is set when a character has no equivalent and gets replaced; the narrow name would
  // then no longer spell the same text.
  if (lossy) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " cannot represent this name";

  COptex byNarrow(0, FALSE, narrow);
  COptex byWide(0, TRUE, wide.c_str());
  ASSERT_TRUE(byNarrow.IsValid());
  ASSERT_TRUE(byWide.IsValid());
  ASSERT_TRUE(byNarrow.TryEnter());
  // Entered through the narrow name and seen through the wide one, which holds only if both names
  // lead to one record.
  EXPECT_EQ(State(byWide, 1, ::GetCurrentThreadId(), 1), Snap(byWide));

  BOOL tried = 1;
  // Needs another thread, since this one already owns the lock and would be let in again.
  TestThread other([&] { tried = byWide.TryEnter(); });
  other.Join();
  EXPECT_EQ(0, tried);
  byNarrow.Leave();
  EXPECT_EQ(State(byWide, 0, 0, 0), Snap(byWide));
}

INSTANTIATE_TEST_SUITE_P(Names, OptexNameTest,
                         testing::Values(NameCase{"Ascii", L"optex-narrow-wide-"},
                                         NameCase{"CodePage936", L"optex-\u9501\u540d-"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Spin counts and the processor flag.

TEST_F(OptexTest, FirstConstructionReadsTheProcessorCount) {
  // -1 marks the flag as not yet determined; constructing a lock has to replace it with 0 or 1.
  g_optexSingleProcessor = -1;
  COptex lock(0);
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors == 1 ? 1 : 0, g_optexSingleProcessor);
}

struct SpinCase {
  const char* label;
  LONG singleProcessor;
  DWORD expectedAfterConstruction;  // asked for 4000
  DWORD expectedAfterSet;           // SetSpinCount(25)
};
void PrintTo(const SpinCase& c, std::ostream* os) { *os << c.label; }

class OptexSpinTest : public OptexTest, public testing::WithParamInterface<SpinCase> {};

TEST_P(OptexSpinTest, SpinCountFollowsTheProcessorFlag) {
  // Set before construction because the constructor already applies it. With 1, both the 4000
  // asked for and the later 25 end up as 0.
  g_optexSingleProcessor = GetParam().singleProcessor;
  COptex lock(4000);
  ASSERT_TRUE(lock.IsValid());
  EXPECT_EQ(GetParam().expectedAfterConstruction, lock.GetShared()->m_spinCount);
  lock.SetSpinCount(25);
  EXPECT_EQ(GetParam().expectedAfterSet, lock.GetShared()->m_spinCount);
}

INSTANTIATE_TEST_SUITE_P(Flags, OptexSpinTest,
                         testing::Values(SpinCase{"SeveralProcessors", 0, 4000, 25}, SpinCase{"OneProcessor", 1, 0, 0}),
                         [](const testing::TestParamInfo<SpinCase>& info) { return std::string(info.param.label); });

TEST_F(OptexTest, LastConstructionWinsTheSharedSpinCount) {
  const std::string name = UniqueName("optex-spin");
  COptex first(100, FALSE, name.c_str());
  // Opening the existing record overwrites its 100 with 200, and the first object sees that at
  // once.
  COptex second(200, FALSE, name.c_str());
  EXPECT_EQ(200u, first.GetShared()->m_spinCount);
  first.SetSpinCount(300);
  EXPECT_EQ(300u, second.GetShared()->m_spinCount);

  // Switched only after the record holds 300. The third lock asks for 400, yet neither that nor 0
  // is written.
  g_optexSingleProcessor = 1;
  COptex third(400, FALSE, name.c_str());
  EXPECT_EQ(300u, third.GetShared()->m_spinCount) << "one processor: an existing record keeps its spin count";
}

// ---------------------------------------------------------------------------
// Failed construction: refused names and kernel objects that cannot be made.

enum class Outcome { kValid, kRefused };

struct ConstructionCase {
  const char* label;
  bool wide;
  std::wstring name;           // wide text; narrow rows convert it to the ANSI code page
  const char* occupiedPrefix;  // a mutex takes "<prefix><name>" first, or null
  Outcome outcome;
  DWORD error;  // last error after a refused construction
};
void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.label; }

std::vector<ConstructionCase> ConstructionCases() {
  // The limit is counted in ANSI bytes, not characters: 1 + 86 = 87 bytes pass and 2 + 86 = 88 are
  // refused, although these names have only 44 and 45 characters.
  const std::wstring cjk43(43, L'\u9501');  // 86 bytes in code page 936
  return {
      {"Narrow87Bytes", false, std::wstring(87, L'n'), nullptr, Outcome::kValid, 0},
      {"Narrow88Bytes", false, std::wstring(88, L'n'), nullptr, Outcome::kRefused, ERROR_FILENAME_EXCED_RANGE},
      {"Wide87AnsiBytes", true, L"w" + cjk43, nullptr, Outcome::kValid, 0},
      {"Wide88AnsiBytes", true, L"ww" + cjk43, nullptr, Outcome::kRefused, ERROR_FILENAME_EXCED_RANGE},
      {"EventNameTaken", false, L"optex-event-taken", "Optex_Event_", Outcome::kRefused, ERROR_INVALID_HANDLE},
      {"MappingNameTaken", false, L"optex-mapping-taken", "Optex_MMF_", Outcome::kRefused, ERROR_INVALID_HANDLE},
  };
}

class OptexConstructionTest : public OptexTest, public testing::WithParamInterface<ConstructionCase> {};

TEST_P(OptexConstructionTest, RefusedLockSaysSoAndNeverBlocks) {
  const ConstructionCase& c = GetParam();
  if (c.wide && ::GetACP() != 936) GTEST_SKIP() << "byte counts are those of code page 936";
  std::wstring wideName = c.name;
  // Only the fixed names get the process id. Adding it to the length cases would change the byte
  // counts they test.
  if (c.occupiedPrefix != nullptr) wideName += std::to_wstring(::GetCurrentProcessId());
  char narrowName[256] = {};
  ASSERT_LT(0, ::WideCharToMultiByte(CP_ACP, 0, wideName.c_str(), -1, narrowName, sizeof narrowName, nullptr, nullptr));

  HANDLE squatter = nullptr;
  if (c.occupiedPrefix != nullptr) {
    // Events, mutexes and file mappings share one namespace, so a mutex under the name makes
    // creating the other kind of object fail with ERROR_INVALID_HANDLE.
    squatter = ::CreateMutexA(nullptr, FALSE, (std::string(c.occupiedPrefix) + narrowName).c_str());
    ASSERT_NE(nullptr, squatter);
  }
  std::unique_ptr<COptex> lock =
      c.wide ? std::make_unique<COptex>(10, TRUE, wideName.c_str()) : std::make_unique<COptex>(10, FALSE, narrowName);
  // Read directly after construction, before a further call can replace it.
  const DWORD error = ::GetLastError();

  if (c.outcome == Outcome::kValid) {
    EXPECT_TRUE(lock->IsValid());
    EXPECT_TRUE(lock->TryEnter());
    lock->Leave();
  } else {
    EXPECT_FALSE(lock->IsValid());
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(nullptr, lock->GetShared());
    // On a valid lock a stray Leave raises a breakpoint; on a refused one every call has to do
    // nothing, so the count must stay 0.
    synctest::BreakpointCatcher breaks;
    EXPECT_EQ(0, lock->TryEnter());
    TestThread enter([&] { lock->Enter(); });  // returns at once (watchdog otherwise)
    enter.Join();
    lock->Leave();
    lock->SetSpinCount(5);
    EXPECT_EQ(0, breaks.Count());
    if (c.occupiedPrefix != nullptr) {
      // The row with the mapping name taken is the telling one, as an event made before the
      // failure must be closed again. In the other row the name belongs to the mutex and cannot
      // open as an event anyway.
      EXPECT_EQ(nullptr, ::OpenEventA(SYNCHRONIZE, FALSE, (std::string("Optex_Event_") + narrowName).c_str()))
          << "a failed lock keeps none of its objects open";
    }
  }
  lock.reset();
  if (squatter != nullptr) ::CloseHandle(squatter);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptexConstructionTest, testing::ValuesIn(ConstructionCases()),
                         [](const testing::TestParamInfo<ConstructionCase>& info) {
                           return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// A named lock across processes: the test program started again as a child.

// Ends a child that is still running when the test leaves (a failed test
// must not leave a process blocked on the lock).
class Child {
 public:
  Child(const char* routine, const std::string& args) : m_process(StartChild(routine, args.c_str())) {}
  ~Child() {
    if (m_process == nullptr) return;
    // A timeout of 0 only asks whether the child has ended, so one that finished by itself is not
    // terminated.
    if (WaitOne(m_process, 0) == WAIT_TIMEOUT) ::TerminateProcess(m_process, 99);
    ::CloseHandle(m_process);
  }
  HANDLE Handle() const { return m_process; }
  // Waits for `event` unless the child ends first; true when the event came.
  bool WaitFor(const ManualEvent& event) const {
    // The event comes first because the result names an index: WAIT_OBJECT_0 is the event, one
    // more is the child ending. That and a timeout both give false.
    HANDLE both[2] = {event.Handle(), m_process};
    return WaitMany(2, both, FALSE, synctest::kWatchdogMs) == WAIT_OBJECT_0;
  }
  // A child that outlasts the watchdog yields STILL_ACTIVE, so a comparison with 0 fails instead
  // of hanging.
  DWORD ExitCode() const {
    if (WaitOne(m_process, synctest::kWatchdogMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process, &code);
    return code;
  }

 private:
  // Owned and closed by the destructor. Tests assert that it is not null before they wait on it.
  HANDLE m_process;
};

// argv: lock name, name of the event to set once the child holds the lock,
// name of the event after which it leaves. With `blockFirst` the child's
// Enter is expected to wait for the parent.
int HoldLockInChild(int argc, char** argv) {
  // Each failure has its own exit code, so the parent's failed check tells the step: 2 arguments,
  // 3 lock, 4 events, 5 wrong owner, 6 no release in time.
  if (argc < 3) return 2;
  COptex lock(0, FALSE, argv[0]);
  if (!lock.IsValid()) return 3;
  HANDLE held = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE release = ::OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  // Checked before Enter, so this early return cannot leave the lock held. The events are only
  // opened here, so the parent must have created them.
  if (held == nullptr || release == nullptr) return 4;
  lock.Enter();
  // A wrong owner is noted rather than returned, so the child still signals `held` and leaves the
  // lock.
  int result = lock.GetShared()->m_ownerThreadId == ::GetCurrentThreadId() ? 0 : 5;
  ::SetEvent(held);
  if (WaitOne(release, synctest::kWatchdogMs) != WAIT_OBJECT_0) result = 6;
  lock.Leave();
  ::CloseHandle(held);
  ::CloseHandle(release);
  return result;
}

// The name has to match the routine string that the tests pass to Child.
KORVANE_CHILD(OptexHold) { return HoldLockInChild(argc, argv); }

TEST_F(OptexTest, LockHeldByAnotherProcessRefusesTryEnter) {
  const std::string name = UniqueName("optex-xproc-hold");
  const std::string heldName = name + "-held", releaseName = name + "-release";
  // Both events must exist before the child starts, because it opens them by name and exits with 4
  // if one is absent.
  ManualEvent held(heldName.c_str()), release(releaseName.c_str());
  COptex lock(100, FALSE, name.c_str());
  ASSERT_TRUE(lock.IsValid());

  Child child("OptexHold", name + " " + heldName + " " + releaseName);
  ASSERT_NE(nullptr, child.Handle());
  ASSERT_TRUE(child.WaitFor(held)) << "the child takes the lock";
  EXPECT_EQ(0, lock.TryEnter());
  // The child is waiting for `release` with the lock held, so the record does not change during
  // the snapshot.
  const Record inChild = Snap(lock);
  EXPECT_EQ(1, inChild.lockCount);
  EXPECT_NE(0u, inChild.ownerThreadId);
  // Thread ids are unique across the system while the threads live, so comparing them between
  // processes is meaningful.
  EXPECT_NE(::GetCurrentThreadId(), inChild.ownerThreadId);

  release.Set();
  // Waits for the child to end, which puts its Leave before the TryEnter below.
  EXPECT_EQ(0u, child.ExitCode());
  EXPECT_TRUE(lock.TryEnter()) << "free once the child has left";
  lock.Leave();
}

TEST_F(OptexTest, LeaveHandsTheLockToAWaiterInAnotherProcess) {
  const std::string name = UniqueName("optex-xproc-handoff");
  const std::string heldName = name + "-held", releaseName = name + "-release";
  ManualEvent held(heldName.c_str()), release(releaseName.c_str());
  COptex lock(0, FALSE, name.c_str());
  ASSERT_TRUE(lock.IsValid());
  // Taken before the child starts, so that the child's Enter is sure to find the lock held.
  lock.Enter();

  Child child("OptexHold", name + " " + heldName + " " + releaseName);
  ASSERT_NE(nullptr, child.Handle());
  // Polling also stops when the child ends early, so such a failure shows at once; the check of
  // the count below then tells the two cases apart.
  ASSERT_TRUE(
      PollUntil([&] { return lock.GetShared()->m_lockCount == 2 || WaitOne(child.Handle(), 0) == WAIT_OBJECT_0; }));
  ASSERT_EQ(2, lock.GetShared()->m_lockCount) << "the child announces itself as a waiter";
  EXPECT_FALSE(held.IsSet());

  lock.Leave();
  ASSERT_TRUE(child.WaitFor(held)) << "the named event wakes the child";
  // The child's announcement has become its entry, so the count went from 2 to 1 and did not pass
  // through free.
  EXPECT_EQ(1, lock.GetShared()->m_lockCount);
  EXPECT_NE(::GetCurrentThreadId(), lock.GetShared()->m_ownerThreadId);
  EXPECT_NE(0u, lock.GetShared()->m_ownerThreadId);
  release.Set();
  // Exit code 0 means the child found its own id in the record after Enter. Waiting for it also
  // makes the final snapshot follow the child's Leave.
  EXPECT_EQ(0u, child.ExitCode());
  EXPECT_EQ(State(lock, 0, 0, 0), Snap(lock));
}

}  // namespace
