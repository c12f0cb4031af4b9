// The Wildberries database watcher on a base of 99,999 cells: a cycle that finds no change
// (every 0.1 s while watching), a cycle after one row changed (the Wildberries application's
// usual commit), a cycle that reads and compares the whole table while a refused row waits for
// its retry, and the Wildberries application's commits beside the watcher, without a busy
// time-out. The first argument is the base's journal mode: 0 for a rollback journal (the base
// read from copies of its file), 1 for WAL (its pages read from the file and the log within a
// read transaction of a connection opened for the reading).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <random>
#include <thread>

#include "support/testing.h"
#include "wb/wb_files.h"
#include "wb_watch/wb_watch.h"

namespace {

constexpr int kRows = 99'999;

struct Watching {
  explicit Watching(bool wal) {
    kvtest::make_wb_base(
        base, std::string(wal ? "PRAGMA journal_mode=WAL;" : "") +
                  "CREATE TABLE goods_in_pick_point (item_uid TEXT, cell, scanned_code TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                  "INSERT INTO goods_in_pick_point SELECT printf('%032x', i), i % 2000 + 1, "
                  "'2000' || printf('%09d', i) FROM n;");
    state = state::load_app_state(data.path(), true).value();
    std::lock_guard lock(state->main_lock);
    auto& settings = state->shared.settings;
    settings.printer = "Label", settings.wb_enabled = true;
    settings.wb_source = state::WbSource::database, settings.wb_db = base.string();
    state::normalize_profiles(settings);
  }

  // Prints the queued jobs, as the print worker would.
  void print_jobs() const {
    const auto first_queued = [](const state::Settings&,
                                 std::span<const state::Job> jobs) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].status == state::JobStatus::queued) return i;
      }
      return std::nullopt;
    };
    std::size_t queued = 0;
    {
      std::lock_guard lock(state->main_lock);
      queued =
          std::ranges::count(state->shared.jobs, state::JobStatus::queued, &state::Job::status);
    }
    // Started only while one is queued: the worker's call waits for one.
    for (; queued > 0; --queued) {
      const auto job = state::start_next_job(*state, first_queued);
      if (job) state::finish_job(*state, job->request.id, state::JobStatus::submitted, "");
    }
  }

  kvtest::TempDir data;
  std::filesystem::path base = data / "wb.db";
  std::shared_ptr<state::AppState> state;
};

// The Wildberries application's connection, without a busy time-out: a commit that finds the
// base locked fails at once with "database is locked".
class Writer {
 public:
  explicit Writer(const std::filesystem::path& base) {
    sqlite3_open_v2(base.string().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~Writer() { sqlite3_close(db_); }

  // Gives one item another cell, its transaction lasting at least `flush` (as long as a disk
  // takes to flush the journal); answers whether the commit went through.
  bool assign(int change, std::chrono::milliseconds flush = {}) {
    const std::string update = "UPDATE goods_in_pick_point SET cell = '" +
                               std::to_string(3000 + change) +
                               "' WHERE rowid = " + std::to_string(change * 7919 % kRows + 1);
    bool done = flush.count() == 0
                    ? exec(update)
                    : exec("BEGIN") && exec(update) && pause(flush) && exec("COMMIT");
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
    return done;
  }

 private:
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  static bool pause(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
    return true;
  }

  sqlite3* db_ = nullptr;
};

void BM_CycleWithoutChange(benchmark::State& bench) {
  Watching watching(bench.range(0) != 0);
  wb_watch::WbWatcher watcher(*watching.state);
  watcher.run_cycle();
  for (auto _ : bench) benchmark::DoNotOptimize(watcher.run_cycle());
}
BENCHMARK(BM_CycleWithoutChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One item gets another cell per commit: the cycle reads the table and prints one label.
void BM_CycleAfterOneChange(benchmark::State& bench) {
  Watching watching(bench.range(0) != 0);
  Writer writer(watching.base);
  wb_watch::WbWatcher watcher(*watching.state);
  watcher.run_cycle();
  int change = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    watching.print_jobs();
    if (!writer.assign(change++)) bench.SkipWithError("the commit failed");
    bench.ResumeTiming();
    benchmark::DoNotOptimize(watcher.run_cycle());
  }
  watching.print_jobs();
  std::lock_guard lock(watching.state->main_lock);
  if (watching.state->shared.jobs.size() != static_cast<std::size_t>(change)) {
    bench.SkipWithError("not one label per change");
  }
}
BENCHMARK(BM_CycleAfterOneChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reading alone: the rows read and handed over, nothing compared.
void BM_ReadRowsOnly(benchmark::State& bench) {
  Watching watching(bench.range(0) != 0);
  auto base = wb::open_wb_base(watching.base.string()).value();
  for (auto _ : bench) {
    std::size_t rows = 0;
    if (!wb::read_wb_rows(base, [&](std::int64_t, const wb::WbRow&) { ++rows; }))
      bench.SkipWithError("the reading failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadRowsOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The queue is full, so the one new row is refused and the whole table is read and compared
// again in every cycle.
void BM_ReadAndCompare100000Rows(benchmark::State& bench) {
  Watching watching(bench.range(0) != 0);
  wb_watch::WbWatcher watcher(*watching.state);
  watcher.run_cycle();
  {
    std::lock_guard lock(watching.state->main_lock);
    for (int i = 0; i < 100; ++i) {
      watching.state->shared.jobs.push_back(
          {.request = {.id = std::to_string(i), .value = "1", .source = "manual"},
           .status = state::JobStatus::queued});
    }
  }
  kvtest::make_wb_base(watching.base, "INSERT INTO goods_in_pick_point VALUES ('new', '17', '')");
  for (auto _ : bench) benchmark::DoNotOptimize(watcher.run_cycle());
}
BENCHMARK(BM_ReadAndCompare100000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// 200 commits of a writer without busy time-out beside the watcher's thread, which cycles as
// the program's does: 20 to 80 ms apart, or every 200 ms (the second argument); each
// transaction lasting as long as the commit takes here (a few microseconds: this machine's disk
// flushes at once), or 2 ms (the third argument), as with a disk that takes its time to flush.
// "locked" counts the commits that failed; the watcher's CPU time is given per commit.
void BM_WriterWithoutBusyTimeOut(benchmark::State& bench) {
  constexpr int kCommits = 200;
  for (auto _ : bench) {
    Watching watching(bench.range(0) != 0);
    std::atomic<bool> done = false;
    double watcher_cpu = 0;
    std::thread watcher_thread([&] {
      wb_watch::WbWatcher watcher(*watching.state);
      watcher.run_cycle();  // the baseline
      const double start = thread_cpu_seconds();
      while (!done) {
        std::this_thread::sleep_for(watcher.run_cycle());
        watching.print_jobs();
      }
      watcher_cpu = thread_cpu_seconds() - start;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Writer writer(watching.base);
    std::mt19937 random(27391);
    int locked = 0;
    for (int change = 0; change < kCommits; ++change) {
      std::this_thread::sleep_for(std::chrono::milliseconds(
          bench.range(1) == 0 ? std::uniform_int_distribution(20, 80)(random) : bench.range(1)));
      if (!writer.assign(change, std::chrono::milliseconds(bench.range(2)))) ++locked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    watcher_thread.join();
    bench.counters["locked"] = locked;
    bench.counters["watcher_ms_per_commit"] = watcher_cpu * 1000 / kCommits;
  }
}
BENCHMARK(BM_WriterWithoutBusyTimeOut)
    ->ArgsProduct({{0, 1}, {0}, {0, 2}})
    ->ArgsProduct({{0, 1}, {200}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Ten cells assigned half a second apart by the Wildberries application (with a busy time-out),
// its journal deleted after each commit, kept with a zeroed header (`journal_mode=PERSIST`) or
// kept under the lock it holds for good (exclusive locking mode), or a WAL base: the first
// argument, 0 to 3.
// The time from each commit's end to its label's job, the longest and the mean, in ms.
void BM_CommitToLabel(benchmark::State& bench) {
  constexpr int kCells = 10;
  using Clock = std::chrono::steady_clock;
  const char* const modes[] = {"PRAGMA journal_mode=DELETE", "PRAGMA journal_mode=PERSIST",
                               "PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL"};
  for (auto _ : bench) {
    Watching watching(bench.range(0) == 3);
    std::vector<Clock::time_point> committed(kCells), queued(kCells);
    std::atomic<bool> done = false, watching_started = false;
    std::thread watcher_thread([&] {
      wb_watch::WbWatcher watcher(*watching.state);
      watcher.run_cycle();  // the baseline
      watching_started = true;
      std::size_t seen = 0;
      while (!done) {
        std::this_thread::sleep_for(watcher.run_cycle());
        std::lock_guard lock(watching.state->main_lock);
        for (; seen < watching.state->shared.jobs.size() && seen < kCells; ++seen) {
          queued[seen] = Clock::now();
        }
      }
    });
    sqlite3* db = nullptr;
    sqlite3_open_v2(watching.base.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, modes[bench.range(0)], nullptr, nullptr, nullptr);
    while (!watching_started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int cell = 0; cell < kCells; ++cell) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string update = "UPDATE goods_in_pick_point SET cell = '" +
                                 std::to_string(5000 + cell) +
                                 "' WHERE rowid = " + std::to_string(cell * 7919 % kRows + 1);
      if (sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        bench.SkipWithError("the commit failed");
      }
      committed[cell] = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    done = true;
    watcher_thread.join();
    sqlite3_close(db);
    double longest = 0, total = 0;
    for (int cell = 0; cell < kCells; ++cell) {
      const double ms =
          queued[cell] == Clock::time_point{}
              ? 1e9
              : std::max(0.0,
                         std::chrono::duration<double, std::milli>(queued[cell] - committed[cell])
                             .count());
      longest = std::max(longest, ms);
      total += ms;
    }
    bench.counters["longest_ms"] = longest;
    bench.counters["mean_ms"] = total / kCells;
  }
}
BENCHMARK(BM_CommitToLabel)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
