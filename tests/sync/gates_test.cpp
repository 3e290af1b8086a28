/*
 * Checks both gates by what a caller can observe: return values, event states and whether a thread
 * gets through. CCountGate is driven by rows of steps, by several threads at once, without Init
 * and with failing creation calls. CPassGate is passed by helper threads while the test blocks and
 * unblocks it and watches the arrival event. In the failure cases a gate is set up inside a
 * CreateCallFaults scope and used after that scope has ended.
 */
#include "sync/gates.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/sync_test_support.h"
#include "sync/create_call_faults.h"

using synctest::IsSignalled;
using synctest::ManualEvent;
using synctest::TestThread;

namespace {

// ---------------------------------------------------------------------------
// CCountGate: which event is signalled after each operation.

enum class Op { kNone, kSync, kSet, kIncrement, kDecrement, kAdd };

// One operation and the state both events must show right after it. Set and Add use the argument;
// for the others it just appears in the trace.
struct Step {
  Op op;
  LONG argument;
  bool zeroSignalled;
  bool nonzeroSignalled;
};

struct CountCase {
  const char* label;
  LONG initialValue;
  std::vector<Step> steps;  // the first step is usually kNone: the state right after Init
};
// GoogleTest finds this overload through the argument's type and prints the label where it would
// otherwise dump the row's bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

const char* OpName(Op op) {
  switch (op) {
    case Op::kNone: return "after Init";
    case Op::kSync: return "Sync";
    case Op::kSet: return "Set";
    case Op::kIncrement: return "Increment";
    case Op::kDecrement: return "Decrement";
    case Op::kAdd: return "Add";
  }
  // With no default label above, a compiler can warn when a new Op is not handled.
  return "?";
}

void Apply(CCountGate& gate, const Step& step) {
  switch (step.op) {
    case Op::kNone: break;
    // Sync is the one operation whose result is checked here: nonzero on an initialised gate.
    case Op::kSync: EXPECT_NE(0, gate.Sync()); break;
    case Op::kSet: gate.Set(step.argument); break;
    case Op::kIncrement: gate.Increment(); break;
    case Op::kDecrement: gate.Decrement(); break;
    case Op::kAdd: gate.Add(step.argument); break;
  }
}

class CountGateTest : public testing::TestWithParam<CountCase> {};

TEST_P(CountGateTest, EventsFollowTheValue) {
  CCountGate gate;
  ASSERT_EQ(1, gate.Init(GetParam().initialValue));
  ASSERT_TRUE(gate.IsValid());
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // Names the failing step: the second step of InitZeroThenSync reads "step 1: Sync(0)".
    SCOPED_TRACE(testing::Message() << "step " << index++ << ": " << OpName(step.op) << "(" << step.argument << ")");
    Apply(gate, step);
    EXPECT_EQ(step.zeroSignalled, IsSignalled(gate.GetZeroEvent()));
    EXPECT_EQ(step.nonzeroSignalled, IsSignalled(gate.GetNonzeroEvent()));
  }
}

// The rows fix two rules. Init signals neither event, whatever the value, until a Sync or a first
// change brings them into line: AddMinusThreeOnThree reaches 3 - 3 = 0 with no Sync before it. And
// negative values count as nonzero, so a decrement from 0 to -1 moves the signal to the nonzero
// event.
INSTANTIATE_TEST_SUITE_P(
    Rows, CountGateTest,
    testing::Values(
        CountCase{"InitZeroThenSync", 0, {{Op::kNone, 0, false, false}, {Op::kSync, 0, true, false}}},
        CountCase{"InitNonzeroThenSync", 7, {{Op::kNone, 0, false, false}, {Op::kSync, 0, false, true}}},
        CountCase{"ChangeBeforeSync", 0, {{Op::kIncrement, 0, false, true}}},
        CountCase{"IncrementFromMinusOne", -1, {{Op::kSync, 0, false, true}, {Op::kIncrement, 0, true, false}}},
        CountCase{"DecrementFromOne", 1, {{Op::kSync, 0, false, true}, {Op::kDecrement, 0, true, false}}},
        CountCase{"DecrementFromZeroIsNonzero", 0, {{Op::kSync, 0, true, false}, {Op::kDecrement, 0, false, true}}},
        CountCase{"AddZeroOnZero", 0, {{Op::kSync, 0, true, false}, {Op::kAdd, 0, true, false}}},
        CountCase{"AddMinusThreeOnThree", 3, {{Op::kAdd, -3, true, false}}},
        CountCase{"SetFiveThenZero", 0, {{Op::kSet, 5, false, true}, {Op::kSet, 0, true, false}}}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.label); });

// Outstanding work counted by several threads at once: the final zero is
// seen by a thread waiting with WaitMany, and the events end matching it.
TEST(CountGate, ConcurrentChangesEndInTheRightEvent) {
  const int kThreads = 4, kRounds = 1000;
  CCountGate gate;
  ASSERT_EQ(1, gate.Init(0));
  // Keeps zero from being reached early. A round adds 1 + 2 - 1 - 2 = 0 and never dips below its
  // starting value, so the count stays at 4 or more until workers give up their items; the last of
  // those decrements goes from 1 to 0.
  gate.Add(kThreads);  // one outstanding item per worker
  ManualEvent go, giveUp;
  bool sawZero = false;
  TestThread waiter([&] {
    HANDLE handles[2] = {gate.GetZeroEvent(), giveUp.Handle()};
    // WAIT_OBJECT_0 stands for index 0, the zero event; giveUp at index 1 is not set in this test.
    sawZero = WaitMany(2, handles, FALSE, synctest::kWatchdogMs) == WAIT_OBJECT_0;
  });
  std::vector<std::unique_ptr<TestThread>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::make_unique<TestThread>([&] {
      go.Wait();
      for (int i = 0; i < kRounds; ++i) {
        gate.Increment();
        gate.Add(2);
        gate.Decrement();
        gate.Add(-2);
      }
      gate.Decrement();  // this worker's item is done
    }));
  }
  // The workers are still held by `go`, so the count is exactly 4 here.
  EXPECT_FALSE(IsSignalled(gate.GetZeroEvent()));
  go.Set();
  for (auto& w : workers) w->Join();
  // sawZero is a plain bool written by the waiter, so it may be read after this join but not
  // before.
  waiter.Join();
  EXPECT_TRUE(sawZero);
  // Still signalled after the waiter's wait ended on it, so that wait did not consume the signal.
  EXPECT_TRUE(IsSignalled(gate.GetZeroEvent()));
  EXPECT_FALSE(IsSignalled(gate.GetNonzeroEvent()));
}

// With no Init there are no events and Sync reports 0. The changes after it have nothing to show,
// so the test asks just that they return.
TEST(CountGate, UseWithoutInitDoesNothingAndDestroysCleanly) {
  auto gate = std::make_unique<CCountGate>();
  EXPECT_FALSE(gate->IsValid());
  EXPECT_EQ(nullptr, gate->GetZeroEvent());
  EXPECT_EQ(nullptr, gate->GetNonzeroEvent());
  EXPECT_EQ(0, gate->Sync());
  gate->Set(3);
  gate->Increment();
  gate->Decrement();
  gate->Add(-5);
  // Destroys the gate inside the test body, so a crash in the destructor falls within this test.
  gate.reset();
}

struct CountFailureCase {
  const char* label;
  int failEvent;  // 1: the nonzero event, 2: the zero event
  bool failCritSec;
};
void PrintTo(const CountFailureCase& c, std::ostream* os) { *os << c.label; }

class CountGateFailureTest : public testing::TestWithParam<CountFailureCase> {};

TEST_P(CountGateFailureTest, InitReportsItAndTheGateStaysSafe) {
  auto gate = std::make_unique<CCountGate>();
  {
    // The scope covers Init alone. The bool becomes a call number: 1 fails the first critical
    // section, 0 fails none.
    synctest::CreateCallFaults faults(GetParam().failEvent, 0, GetParam().failCritSec ? 1 : 0);
    EXPECT_EQ(0, gate->Init(0));
  }
  EXPECT_FALSE(gate->IsValid());
  // A failed call leaves just its own handle null: the other event exists, and both exist when the
  // critical section is what failed.
  EXPECT_EQ(GetParam().failEvent == 1, gate->GetNonzeroEvent() == nullptr);
  EXPECT_EQ(GetParam().failEvent == 2, gate->GetZeroEvent() == nullptr);
  EXPECT_EQ(0, gate->Sync());
  // With an event missing, these two calls are required to return and no more; the checks below
  // apply to the missing section.
  gate->Set(1);
  gate->Decrement();
  // Set(1) would normally signal the nonzero event and the Decrement to 0 the zero event, so two
  // unsignalled events show that neither change took effect.
  if (GetParam().failCritSec) {
    EXPECT_FALSE(IsSignalled(gate->GetZeroEvent())) << "no section: changes do nothing";
    EXPECT_FALSE(IsSignalled(gate->GetNonzeroEvent()));
  }
  gate.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, CountGateFailureTest,
                         testing::Values(CountFailureCase{"NonzeroEvent", 1, false},
                                         CountFailureCase{"ZeroEvent", 2, false},
                                         CountFailureCase{"CriticalSection", 0, true}),
                         [](const testing::TestParamInfo<CountFailureCase>& info) {
                           return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// CPassGate.

// A thread that passes the gate once and reports when Pass has returned.
class Passer {
 public:
  // The gate is captured by reference and must outlive the Passer, so tests declare the gate
  // first.
  Passer(CPassGate& gate, DWORD milliseconds)
      : m_thread([this, &gate, milliseconds] {
          m_result = gate.Pass(milliseconds);
          // Set after m_result is written, so Result may be read once WaitPassed has returned
          // true.
          m_passed.Set();
        }) {}
  bool WaitPassed() const { return m_passed.Wait(); }
  bool HasPassed() const { return m_passed.IsSet(); }
  BOOL Result() const { return m_result; }

 private:
  BOOL m_result = 0;
  ManualEvent m_passed;
  // Must stay the last member: the thread starts when the members it uses are built, and is joined
  // before they are destroyed.
  TestThread m_thread;
};

TEST(PassGate, NewGateIsOpen) {
  CPassGate gate;
  ASSERT_TRUE(gate.IsValid());
  EXPECT_FALSE(gate.IsArrivalEventNull());
  Passer passer(gate, INFINITE);
  ASSERT_TRUE(passer.WaitPassed());
  EXPECT_NE(0, passer.Result());
  // A time-out of 0 just looks at the event. Pass has returned by now, so its reset is already
  // done.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitForArrival(0)) << "the arrival event ends reset";
}

TEST(PassGate, BlockedPassWaitsUntilUnblockAndIsSeenArriving) {
  CPassGate gate;
  ASSERT_NE(0, gate.Block());
  Passer passer(gate, INFINITE);
  // Shows that the passer has reached the gate; without this wait, the next check would also hold
  // for a thread that had not started yet.
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitForArrival(synctest::kWatchdogMs));
  EXPECT_FALSE(passer.HasPassed()) << "held at the closed gate";
  // The wait above left the arrival event signalled, and it stays so while the passer is held.
  EXPECT_TRUE(IsSignalled(gate.GetArrivalEvent()));

  ASSERT_NE(0, gate.Unblock());
  ASSERT_TRUE(passer.WaitPassed());
  EXPECT_NE(0, passer.Result());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitForArrival(0));
}

TEST(PassGate, PassTimesOutAtAClosedGateAndReturnsAsAfterUnblock) {
  CPassGate gate;
  gate.Block();
  Passer passer(gate, 20);
  ASSERT_TRUE(passer.WaitPassed());
  // Nonzero although nobody opened the gate, so a caller cannot tell a time-out from an Unblock by
  // this result.
  EXPECT_NE(0, passer.Result());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitForArrival(0));
}

TEST(PassGate, FirstToLeaveResetsArrivalWhileAnotherStillWaits) {
  CPassGate gate;
  gate.Block();
  Passer held(gate, INFINITE);
  // `held` must have arrived before this thread passes. Arriving later, it would signal the event
  // again after the reset and break the check below.
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), gate.WaitForArrival(synctest::kWatchdogMs));
  EXPECT_NE(0, gate.Pass(0));  // this thread arrives and leaves at once (time-out 0)
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), gate.WaitForArrival(0)) << "reset by the first to leave";
  EXPECT_FALSE(held.HasPassed());
  // Needed before `held` is destroyed: its thread waits with INFINITE, and the join would run into
  // the watchdog.
  gate.Unblock();
  ASSERT_TRUE(held.WaitPassed());
}

struct PassFailureCase {
  const char* label;
  int failEvent;  // 1: the arrival event, 2: the gate event
};
void PrintTo(const PassFailureCase& c, std::ostream* os) { *os << c.label; }

class PassGateFailureTest : public testing::TestWithParam<PassFailureCase> {};

TEST_P(PassGateFailureTest, ReportsItAndNeverBlocks) {
  std::unique_ptr<CPassGate> gate;
  {
    synctest::CreateCallFaults faults(GetParam().failEvent, 0, 0);
    // CPassGate creates its events in the constructor, so it has to be built while the faults are
    // active.
    gate = std::make_unique<CPassGate>();
  }
  EXPECT_FALSE(gate->IsValid());
  const bool noArrival = GetParam().failEvent == 1;
  EXPECT_EQ(noArrival, gate->IsArrivalEventNull() != 0);
  if (noArrival) {
    // There is no event to wait on, which shows as WAIT_FAILED and not as a time-out.
    EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), gate->WaitForArrival(0));
  } else {
    EXPECT_EQ(0, gate->Block()) << "no gate event to reset";
  }
  Passer passer(*gate, INFINITE);  // the gate is open, or it has no event to hold anyone
  ASSERT_TRUE(passer.WaitPassed());
  // With the gate event missing, the arrival event still exists and its reset succeeds, giving
  // nonzero; with the arrival event missing, the result is 0 although the thread got through.
  EXPECT_EQ(noArrival ? 0 : 1, passer.Result() != 0) << "Pass returns the arrival event's reset";
}

INSTANTIATE_TEST_SUITE_P(Cases, PassGateFailureTest,
                         testing::Values(PassFailureCase{"ArrivalEvent", 1}, PassFailureCase{"GateEvent", 2}),
                         [](const testing::TestParamInfo<PassFailureCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
