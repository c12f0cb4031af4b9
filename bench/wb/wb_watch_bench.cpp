// The Wildberries database watcher on a base of 100,000 cells: a cycle that finds no change
// (every 0.1 s while watching), and a cycle that reads and compares the whole table (after a
// change, and every cycle while a refused row waits for its retry).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "support/testing.h"
#include "wb/wb_files.h"
#include "wb_watch/wb_watch.h"

namespace {

struct Watching {
  Watching() {
    kvtest::make_wb_base(
        base,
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

  kvtest::TempDir data;
  std::filesystem::path base = data / "wb.db";
  std::shared_ptr<state::AppState> state;
};

void BM_CycleWithoutChange(benchmark::State& bench) {
  Watching watching;
  wb_watch::WbWatcher watcher(*watching.state);
  watcher.run_cycle();
  for (auto _ : bench) benchmark::DoNotOptimize(watcher.run_cycle());
}
BENCHMARK(BM_CycleWithoutChange)->Unit(benchmark::kMicrosecond);

// The queue is full, so the one new row is refused and the whole table is read and compared
// again in every cycle.
void BM_ReadAndCompare100000Rows(benchmark::State& bench) {
  Watching watching;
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
BENCHMARK(BM_ReadAndCompare100000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
