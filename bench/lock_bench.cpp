// Lock benchmark: the library's locks against the platform's and the C++
// runtime's, all in one run, printed as tables whose every cell also gives
// the ratio to CRITICAL_SECTION in the same column.
//
//   lock_bench.exe [--ms N]   N: milliseconds per contended cell (default 300)
//
// Exclusive table: ns per uncontended enter/leave pair (best of several runs),
// then operations per second with 2, 4 and 8 threads contending for one lock;
// each operation increments a plain pair of counters under the lock, and the
// counters are checked against the operations counted, so a broken lock shows.
//
// Reader/writer table: operations per second with 1, 4 and 8 threads for the
// single-writer/multiple-reader guard and SRWLOCK in shared and exclusive
// mode, with CRITICAL_SECTION (exclusive for every operation) as the
// reference, for read-only, 90/10 and 50/50 read/write mixes. A read checks
// that the counter pair is equal; a write increments both.
#include "util/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "sync/handles.h"
#include "sync/optex.h"
#include "sync/safe_write_read_res.h"

namespace {

DWORD g_cellMs = 300;

// ---------------------------------------------------------------------------
// The locks, behind one shape: Lock/Unlock for exclusive access,
// LockShared/UnlockShared for reading (exclusive where the lock has no
// shared mode).

class ILockUnderTest {
 public:
  virtual ~ILockUnderTest() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void LockShared() { Lock(); }
  virtual void UnlockShared() { Unlock(); }
};

class OptexLock : public ILockUnderTest {
 public:
  explicit OptexLock(DWORD spinCount) : m_optex(spinCount) {}
  void Lock() override { m_optex.Enter(); }
  void Unlock() override { m_optex.Leave(); }

 private:
  COptex m_optex;
};

class CritSecLock : public ILockUnderTest {
 public:
  CritSecLock() { m_cs.Init(4000); }  // the library's spin count for critical sections
  void Lock() override { m_cs.Enter(); }
  void Unlock() override { m_cs.Leave(); }

 private:
  CCritSec m_cs;
};

class SrwLock : public ILockUnderTest {
 public:
  void Lock() override { ::AcquireSRWLockExclusive(&m_srw); }
  void Unlock() override { ::ReleaseSRWLockExclusive(&m_srw); }
  void LockShared() override { ::AcquireSRWLockShared(&m_srw); }
  void UnlockShared() override { ::ReleaseSRWLockShared(&m_srw); }

 private:
  SRWLOCK m_srw = SRWLOCK_INIT;
};

class StdMutexLock : public ILockUnderTest {
 public:
  void Lock() override { m_mutex.lock(); }
  void Unlock() override { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

class GuardLock : public ILockUnderTest {
 public:
  void Lock() override { m_guard.WaitToWrite(); }
  void Unlock() override { m_guard.Done(); }
  void LockShared() override { m_guard.WaitToRead(); }
  void UnlockShared() override { m_guard.Done(); }

 private:
  CSafeWriteReadRes m_guard;
};

using LockFactory = std::function<std::unique_ptr<ILockUnderTest>()>;

struct LockEntry {
  std::string label;
  LockFactory make;
};

// ---------------------------------------------------------------------------
// Measurements.

// The uncontended pair goes through the virtual call like every other cell;
// the call costs the same for every lock, so the ratios stay fair.
double UncontendedNsPerPair(ILockUnderTest& lock) {
  const int kPairs = 1000000;
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const double start = Now();
    for (int i = 0; i < kPairs; ++i) {
      lock.Lock();
      lock.Unlock();
    }
    const double ns = (Now() - start) * 1e9 / kPairs;
    if (ns < best) best = ns;
  }
  return best;
}

struct SharedData {
  volatile LONG a = 0;
  volatile LONG b = 0;  // equal to a whenever no writer holds the lock
};

struct Contention {
  ILockUnderTest* lock;
  int readPercent;  // 0: every operation is an exclusive increment
  SharedData data;
  volatile LONG stop = 0;
  volatile LONG brokenReads = 0;
  HANDLE go = nullptr;
};

struct Worker {
  Contention* shared;
  unsigned seed;
  long long operations = 0;
  long long writes = 0;
};

DWORD WINAPI RunWorker(void* parameter) {
  Worker& w = *static_cast<Worker*>(parameter);
  Contention& c = *w.shared;
  ILockUnderTest& lock = *c.lock;
  unsigned x = w.seed;
  WaitOne(c.go, INFINITE);
  while (!c.stop) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (static_cast<int>(x % 100) < c.readPercent) {
      lock.LockShared();
      if (c.data.a != c.data.b) ::InterlockedIncrement(&c.brokenReads);
      lock.UnlockShared();
    } else {
      lock.Lock();
      c.data.a = c.data.a + 1;
      c.data.b = c.data.b + 1;
      lock.Unlock();
      ++w.writes;
    }
    ++w.operations;
  }
  return 0;
}

// Operations per second of `threads` threads on one lock for one cell's time.
double OperationsPerSecond(ILockUnderTest& lock, int threads, int readPercent, bool* broken) {
  Contention c;
  c.lock = &lock;
  c.readPercent = readPercent;
  CEventHandle go;
  go.Create(TRUE, FALSE, nullptr);
  c.go = go.GetHandle();
  std::vector<Worker> workers(static_cast<size_t>(threads));
  std::vector<CThreadHandle> handles(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers[t].shared = &c;
    workers[t].seed = 2463534242u + 977u * static_cast<unsigned>(t);
    handles[t].Create(&RunWorker, &workers[t], 0);
  }
  SleepFor(20);  // let every thread reach the start line
  const double start = Now();
  go.Set();
  SleepFor(g_cellMs);
  ::InterlockedExchange(&c.stop, 1);
  for (auto& h : handles) WaitOne(h.GetHandle(), INFINITE);
  const double elapsed = Now() - start;
  long long operations = 0, writes = 0;
  for (auto& h : handles) h.Close();
  for (const Worker& w : workers) {
    operations += w.operations;
    writes += w.writes;
  }
  if (c.brokenReads != 0 || c.data.a != static_cast<LONG>(writes) || c.data.b != static_cast<LONG>(writes))
    *broken = true;
  return static_cast<double>(operations) / elapsed;
}

// ---------------------------------------------------------------------------
// Tables.

enum class Unit { kNanoseconds, kOperationsPerSecond };

struct Column {
  std::string title;
  Unit unit;
};

std::string FormatValue(double value, Unit unit) {
  char text[32];
  if (unit == Unit::kNanoseconds) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.2fM", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0fk", value / 1e3);
  }
  return text;
}

// rows[r][c]; every cell shows its ratio to rows[reference[r]][c].
void PrintTable(const std::string& title, const std::string& firstTitle, const std::vector<Column>& columns,
                const std::vector<std::string>& labels, const std::vector<std::vector<double>>& rows,
                const std::vector<size_t>& reference) {
  const int kLabelWidth = 40, kCellWidth = 20;
  std::printf("\n%s\n", title.c_str());
  std::printf("%-*s", kLabelWidth, firstTitle.c_str());
  for (const Column& col : columns) std::printf(" | %-*s", kCellWidth, col.title.c_str());
  std::printf("\n%s", std::string(kLabelWidth, '-').c_str());
  for (size_t i = 0; i < columns.size(); ++i) std::printf("-+-%s", std::string(kCellWidth, '-').c_str());
  std::printf("\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    std::printf("%-*s", kLabelWidth, labels[r].c_str());
    for (size_t c = 0; c < columns.size(); ++c) {
      const double base = rows[reference[r]][c];
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s (%.2fx)", FormatValue(rows[r][c], columns[c].unit).c_str(),
                    base > 0 ? rows[r][c] / base : 0.0);
      std::printf(" | %-*s", kCellWidth, cell);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void ExclusiveTable(bool* broken) {
  const std::vector<LockEntry> locks = {
      {"COptex (private, spin 0)", [] { return std::make_unique<OptexLock>(0); }},
      {"COptex (private, spin 4000)", [] { return std::make_unique<OptexLock>(4000); }},
      {"CRITICAL_SECTION (spin 4000)", [] { return std::make_unique<CritSecLock>(); }},
      {"SRWLOCK (exclusive)", [] { return std::make_unique<SrwLock>(); }},
      {"std::mutex", [] { return std::make_unique<StdMutexLock>(); }},
  };
  const size_t kCritSecRow = 2;
  const std::vector<Column> columns = {{"uncontended ns/pair", Unit::kNanoseconds},
                                       {"2 threads ops/s", Unit::kOperationsPerSecond},
                                       {"4 threads ops/s", Unit::kOperationsPerSecond},
                                       {"8 threads ops/s", Unit::kOperationsPerSecond}};
  std::vector<std::string> labels;
  std::vector<std::vector<double>> rows;
  for (const LockEntry& entry : locks) {
    std::unique_ptr<ILockUnderTest> lock = entry.make();
    std::vector<double> row = {UncontendedNsPerPair(*lock)};
    for (int threads : {2, 4, 8}) row.push_back(OperationsPerSecond(*lock, threads, 0, broken));
    labels.push_back(entry.label);
    rows.push_back(row);
  }
  PrintTable(
      "Exclusive locks: one enter/leave pair per operation (ratio: this / CRITICAL_SECTION; "
      "for ns lower is faster, for ops/s higher is faster)",
      "lock", columns, labels, rows, std::vector<size_t>(rows.size(), kCritSecRow));
}

void ReaderWriterTable(bool* broken) {
  const std::vector<LockEntry> locks = {
      {"CSafeWriteReadRes", [] { return std::make_unique<GuardLock>(); }},
      {"SRWLOCK (shared/exclusive)", [] { return std::make_unique<SrwLock>(); }},
      {"CRITICAL_SECTION (spin 4000)", [] { return std::make_unique<CritSecLock>(); }},
  };
  const size_t kCritSecRow = 2;
  struct Mix {
    const char* label;
    int readPercent;
  };
  const Mix mixes[] = {{"read-only", 100}, {"90/10", 90}, {"50/50", 50}};
  const std::vector<Column> columns = {{"1 thread ops/s", Unit::kOperationsPerSecond},
                                       {"4 threads ops/s", Unit::kOperationsPerSecond},
                                       {"8 threads ops/s", Unit::kOperationsPerSecond}};
  std::vector<std::string> labels;
  std::vector<std::vector<double>> rows;
  std::vector<size_t> reference;
  for (const Mix& mix : mixes) {
    const size_t first = rows.size();
    for (const LockEntry& entry : locks) {
      std::unique_ptr<ILockUnderTest> lock = entry.make();
      std::vector<double> row;
      for (int threads : {1, 4, 8}) row.push_back(OperationsPerSecond(*lock, threads, mix.readPercent, broken));
      labels.push_back(entry.label + std::string(", ") + mix.label);
      rows.push_back(row);
      reference.push_back(first + kCritSecRow);
    }
  }
  PrintTable(
      "Reader/writer locks: read/write mixes (ratio: this / CRITICAL_SECTION with the same mix; "
      "higher is faster)",
      "lock, reads/writes", columns, labels, rows, reference);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--ms") == 0) g_cellMs = static_cast<DWORD>(std::atoi(argv[i + 1]));
  }
  if (g_cellMs == 0) g_cellMs = 300;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  std::printf("Korvane lock benchmark: 32-bit x86, %lu processors, %lu ms per contended cell\n",
              static_cast<unsigned long>(info.dwNumberOfProcessors), static_cast<unsigned long>(g_cellMs));

  bool broken = false;
  ExclusiveTable(&broken);
  ReaderWriterTable(&broken);
  if (broken) {
    std::printf("\nFAILED: a lock let a writer overlap another thread (counter or read check broken)\n");
    return 1;
  }
  return 0;
}
