/*
 * Checks a readers/writer guard with real threads: who is let in, who queues, and what the
 * counters read after each step. Each client thread enters, signals that it is in, holds on until
 * told to leave and signals again after Done. Where arrival order matters, a test waits for such a
 * signal or for the counters to show the last client queued before it starts the next. A stress
 * test then looks for overlaps in data that the guard alone protects, and a parameterised test
 * makes construction fail and checks the messages and the calls on the resulting guard.
 */
#include "sync/safe_write_read_res.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/sync_test_support.h"
#include "sync/create_call_faults.h"

using synctest::ManualEvent;
using synctest::PollUntil;
using synctest::TestThread;

using Counts = CSafeWriteReadRes::Counts;

// This and the printer below stay outside the unnamed namespace, because googletest finds them by
// argument-dependent lookup in the namespace that encloses the guard class.
static bool operator==(const Counts& a, const Counts& b) {
  return a.active == b.active && a.waitingReaders == b.waitingReaders && a.waitingWriters == b.waitingWriters;
}
static std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{active " << c.active << ", waiting readers " << c.waitingReaders << ", waiting writers "
            << c.waitingWriters << "}";
}

namespace {

// One thread that asks the guard for access, reports when it has it, holds it
// until told to leave, and reports when it has given it back.
class Client {
 public:
  enum Mode { kRead, kWrite };
  // The thread starts inside this initialiser, so the events it uses must already exist: they are
  // declared before m_thread. Destruction runs the other way, so the thread has been joined before
  // its events go.
  Client(CSafeWriteReadRes& guard, Mode mode)
      : m_thread([this, &guard, mode] {
          if (mode == kRead) {
            guard.WaitToRead();
          } else {
            guard.WaitToWrite();
          }
          m_entered.Set();
          m_leave.Wait();
          // Done comes before m_left is set, so once Leave() returns, the counters already show
          // the release and can be read without polling.
          guard.Done();
          m_left.Set();
        }) {}
  // Lets a client that still holds the guard finish, since the destructor of m_thread then waits
  // for the thread to end.
  ~Client() { m_leave.Set(); }

  bool WaitEntered() const { return m_entered.Wait(); }
  bool HasEntered() const { return m_entered.IsSet(); }
  // Tells the client to Done and waits until it has.
  bool Leave() {
    m_leave.Set();
    return m_left.Wait();
  }

 private:
  ManualEvent m_entered, m_leave, m_left;
  TestThread m_thread;
};

class GuardTest : public testing::Test {
 protected:
  // Waits (bounded) until the counters read `expected`; a blocked client is
  // counted before it waits, so this is how a test knows it is queued.
  ::testing::AssertionResult CountsBecome(Counts expected) {
    // Kept outside the lambda so that a failure can print the last counters sampled.
    Counts seen{};
    if (PollUntil([&] { return (seen = m_guard.GetCounts()) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "counts stayed " << seen << ", expected " << expected;
  }
  // Returns without waiting for the client to get in or to queue, so two calls in a row may reach
  // the guard in either order.
  std::unique_ptr<Client> Start(Client::Mode mode) { return std::make_unique<Client>(m_guard, mode); }

  CSafeWriteReadRes m_guard;
};

TEST_F(GuardTest, ReadersShareAFreeGuard) {
  ASSERT_TRUE(m_guard.IsValid());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
  auto r1 = Start(Client::kRead);
  auto r2 = Start(Client::kRead);
  ASSERT_TRUE(r1->WaitEntered());
  ASSERT_TRUE(r2->WaitEntered());
  EXPECT_EQ((Counts{2, 0, 0}), m_guard.GetCounts());
  ASSERT_TRUE(r1->Leave());
  EXPECT_EQ((Counts{1, 0, 0}), m_guard.GetCounts());
  ASSERT_TRUE(r2->Leave());
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

TEST_F(GuardTest, WriterBlocksAReaderUntilDone) {
  auto w = Start(Client::kWrite);
  ASSERT_TRUE(w->WaitEntered());
  // An active count of -1 means one writer holds the guard; a positive count is the number of
  // readers inside.
  EXPECT_EQ((Counts{-1, 0, 0}), m_guard.GetCounts());
  auto r = Start(Client::kRead);
  ASSERT_TRUE(CountsBecome({-1, 1, 0}));
  EXPECT_FALSE(r->HasEntered());

  ASSERT_TRUE(w->Leave());
  ASSERT_TRUE(r->WaitEntered());
  // The writer's Done moved the queued reader straight from waiting to active: {-1, 1, 0} became
  // {1, 0, 0}.
  EXPECT_EQ((Counts{1, 0, 0}), m_guard.GetCounts());
  ASSERT_TRUE(r->Leave());
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

TEST_F(GuardTest, WaitingWriterGoesBeforeLaterReadersAndGetsTheGuardFromTheLastReader) {
  auto r1 = Start(Client::kRead);
  auto r2 = Start(Client::kRead);
  ASSERT_TRUE(r1->WaitEntered());
  ASSERT_TRUE(r2->WaitEntered());
  auto w = Start(Client::kWrite);
  ASSERT_TRUE(CountsBecome({2, 0, 1}));
  auto r3 = Start(Client::kRead);
  // Two readers are active, so r3 could share with them; it queues because w is already waiting.
  // Otherwise a steady flow of readers could keep a writer out for good.
  ASSERT_TRUE(CountsBecome({2, 1, 1})) << "a reader arriving behind a waiting writer queues";
  EXPECT_FALSE(r3->HasEntered());

  ASSERT_TRUE(r1->Leave());
  EXPECT_EQ((Counts{1, 1, 1}), m_guard.GetCounts()) << "the first reader's Done releases nothing";
  EXPECT_FALSE(w->HasEntered());

  ASSERT_TRUE(r2->Leave());
  // Read before w is known to have woken: Done itself takes the count from 1 to 0 and then to -1
  // on the writer's behalf, so no newcomer can slip in between.
  EXPECT_EQ((Counts{-1, 1, 0}), m_guard.GetCounts()) << "the last reader hands over to the writer";
  ASSERT_TRUE(w->WaitEntered());
  EXPECT_FALSE(r3->HasEntered());

  ASSERT_TRUE(w->Leave());
  ASSERT_TRUE(r3->WaitEntered());
  EXPECT_EQ((Counts{1, 0, 0}), m_guard.GetCounts());
  ASSERT_TRUE(r3->Leave());
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

TEST_F(GuardTest, WritersDoneLetsAllWaitingReadersInAtOnce) {
  auto w = Start(Client::kWrite);
  ASSERT_TRUE(w->WaitEntered());
  std::vector<std::unique_ptr<Client>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(Start(Client::kRead));
  ASSERT_TRUE(CountsBecome({-1, 3, 0}));

  ASSERT_TRUE(w->Leave());
  EXPECT_EQ((Counts{3, 0, 0}), m_guard.GetCounts()) << "active count set for all three before their release";
  for (auto& r : readers) ASSERT_TRUE(r->WaitEntered());

  // The readers' semaphore holds no surplus: a reader queued later behind a
  // writer stays queued until that writer's Done.
  auto w2 = Start(Client::kWrite);
  ASSERT_TRUE(CountsBecome({3, 0, 1}));
  auto r4 = Start(Client::kRead);
  ASSERT_TRUE(CountsBecome({3, 1, 1}));
  // The active count falls from 3 to 0, and the last Done passes the guard to w2. A leftover
  // semaphore count would have let r4 through without waiting.
  for (auto& r : readers) ASSERT_TRUE(r->Leave());
  ASSERT_TRUE(w2->WaitEntered());
  EXPECT_EQ((Counts{-1, 1, 0}), m_guard.GetCounts());
  EXPECT_FALSE(r4->HasEntered());
  ASSERT_TRUE(w2->Leave());
  ASSERT_TRUE(r4->WaitEntered());
  ASSERT_TRUE(r4->Leave());
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

TEST_F(GuardTest, AWaitingWriterGoesBeforeWaitingReaders) {
  auto w1 = Start(Client::kWrite);
  ASSERT_TRUE(w1->WaitEntered());
  auto r = Start(Client::kRead);
  ASSERT_TRUE(CountsBecome({-1, 1, 0}));
  auto w2 = Start(Client::kWrite);
  ASSERT_TRUE(CountsBecome({-1, 1, 1}));

  ASSERT_TRUE(w1->Leave());
  // The active count is -1 before and after, but the holder is now w2: the waiting writers fell
  // from 1 to 0 while the reader, who came first, still waits.
  EXPECT_EQ((Counts{-1, 1, 0}), m_guard.GetCounts());
  ASSERT_TRUE(w2->WaitEntered());
  EXPECT_FALSE(r->HasEntered());

  ASSERT_TRUE(w2->Leave());
  ASSERT_TRUE(r->WaitEntered());
  EXPECT_EQ((Counts{1, 0, 0}), m_guard.GetCounts());
  ASSERT_TRUE(r->Leave());
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

// Readers and writers hammer one structure: a writer never overlaps anyone,
// readers do overlap, and nothing deadlocks (each thread's join is watched).
// The readers' first reads meet inside the guard before any writer starts, so
// the overlap is seen on any number of processors; a guard that kept readers
// apart would hold the first reader there until the watchdog.
TEST_F(GuardTest, StressWritersExcludeEveryoneReadersOverlap) {
  const int kReaders = 4, kWriters = 2;
  const int kReadsEach = 20000, kWritesEach = 4000;
  // The members are volatile so that each check really reads memory. a and b are changed without
  // interlocked calls on purpose: the guard alone must keep them consistent.
  struct Shared {
    volatile LONG readersInside = 0;
    volatile LONG writersInside = 0;
    volatile LONG maxReadersInside = 0;
    volatile LONG violations = 0;
    volatile LONG a = 0, b = 0;  // equal whenever no writer holds the guard
  } s;
  ManualEvent go, readersMet;
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.push_back(std::make_unique<TestThread>([&] {
      go.Wait();
      for (int i = 0; i < kReadsEach; ++i) {
        m_guard.WaitToRead();
        LONG inside = ::InterlockedIncrement(&s.readersInside);
        // Raises the maximum without losing a rival's update. With inside 3 and seen 1, another
        // thread may store 2 first; the exchange then fails, 2 is read back, and the next try
        // stores 3.
        for (LONG seen = s.maxReadersInside; inside > seen; seen = s.maxReadersInside)
          ::InterlockedCompareExchange(&s.maxReadersInside, inside, seen);
        if (inside >= 2) readersMet.Set();
        // On its first pass each reader stays inside until two have met. The event is
        // manual-reset, so readers that come later pass straight through.
        if (i == 0 && !readersMet.Wait()) ::InterlockedIncrement(&s.violations);
        if (s.writersInside != 0) ::InterlockedIncrement(&s.violations);
        for (int k = 0; k < 20; ++k) {
          if (s.a != s.b) ::InterlockedIncrement(&s.violations);
        }
        ::InterlockedDecrement(&s.readersInside);
        // readersInside is lowered before this call, because a writer let in by Done would
        // otherwise still see the old count and report a false violation.
        m_guard.Done();
      }
    }));
  }
  for (int t = 0; t < kWriters; ++t) {
    threads.push_back(std::make_unique<TestThread>([&] {
      readersMet.Wait();
      for (int i = 0; i < kWritesEach; ++i) {
        m_guard.WaitToWrite();
        if (::InterlockedIncrement(&s.writersInside) != 1 || s.readersInside != 0)
          ::InterlockedIncrement(&s.violations);
        // Between this line and the update of b the two differ by one, so a reader let in too
        // early sees a mismatch. Two writers at once could also lose an update and spoil the final
        // totals.
        s.a = s.a + 1;
        // Taken on every 32nd write, which makes 125 times in a writer's 4000 passes.
        if ((i & 31) == 0) SleepFor(0);  // let a reader try to break in mid-write
        s.b = s.b + 1;
        ::InterlockedDecrement(&s.writersInside);
        m_guard.Done();
      }
    }));
  }
  go.Set();
  for (auto& thread : threads) thread->Join();

  EXPECT_EQ(0, s.violations);
  // Two writers with 4000 writes each must leave exactly 8000; less means a lost update.
  EXPECT_EQ(kWriters * kWritesEach, s.a);
  EXPECT_EQ(kWriters * kWritesEach, s.b);
  EXPECT_GE(s.maxReadersInside, 2) << "readers were never seen holding the guard together";
  EXPECT_EQ((Counts{0, 0, 0}), m_guard.GetCounts());
}

// ---------------------------------------------------------------------------
// Failed construction: the message, in code page 936, and IsValid().

std::string InCodePage936(const wchar_t* text) {
  // Zero-filled, so the result is an empty string if the conversion writes nothing. The length -1
  // in the call makes it convert the terminator too.
  char bytes[256] = {};
  ::WideCharToMultiByte(936, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  return bytes;
}

struct FailureCase {
  const char* label;
  int failSemaphoreCall;  // 1: the readers' semaphore, 2: the writers', 0: none
  bool failCritSec;
  std::vector<const wchar_t*> messages;
};
// googletest prints the label through this instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

const wchar_t kSemaphoreText[] =
    L"CSafeWriteReadRes\u6784\u9020\u51fd\u6570\u8c03\u7528\u5931\u8d25.CreateSemaphore()\u5931\u8d25.";
const wchar_t kCritSecText[] =
    L"CSafeWriteReadRes\u6784\u9020\u51fd\u6570\u8c03\u7528\u5931\u8d25.InitializeCriticalSectionAndSpinCount()"
    L"\u5931\u8d25.";

class GuardFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(GuardFailureTest, ShowsTheMessageAndReportsAnUnusableGuard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "message boxes need a display";
  if (::GetACP() != 936) GTEST_SKIP() << "the texts are read back in code page 936";
  const FailureCase& c = GetParam();
  std::vector<std::string> texts;
  std::unique_ptr<CSafeWriteReadRes> guard;
  {
    synctest::CreateCallFaults faults(0, c.failSemaphoreCall, c.failCritSec ? 1 : 0);
    // Must be running before the guard is built: a message box holds up the constructor's thread
    // until somebody closes it.
    synctest::MessageBoxCloser closer;
    guard = std::make_unique<CSafeWriteReadRes>();  // returns once each box is closed
    texts = closer.Texts();
  }
  std::vector<std::string> expected;
  for (const wchar_t* m : c.messages) expected.push_back(InCodePage936(m));
  // Comparing whole vectors checks the number and order of the boxes as well as their text; with
  // both failures, the semaphore message comes first.
  EXPECT_EQ(expected, texts);

  EXPECT_FALSE(guard->IsValid());
  EXPECT_EQ((Counts{0, 0, 0}), guard->GetCounts());
  // On a working guard WaitToRead would block here, as the same thread already holds it for
  // writing. Running this on a TestThread turns such a block into a watchdog report instead of a
  // hang.
  TestThread user([&] {  // none of these may block (watched) or crash
    guard->WaitToWrite();
    guard->WaitToRead();
    guard->Done();
    guard->Done();
  });
  user.Join();
  guard.reset();
}

// The last argument names each case by its label, so labels must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GuardFailureTest,
                         testing::Values(FailureCase{"ReadersSemaphore", 1, false, {kSemaphoreText}},
                                         FailureCase{"WritersSemaphore", 2, false, {kSemaphoreText}},
                                         FailureCase{"CriticalSection", 0, true, {kCritSecText}},
                                         FailureCase{
                                             "SemaphoreAndCriticalSection", 2, true, {kSemaphoreText, kCritSecText}}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

}  // namespace
