// The shelf page's reading taken in on the bridge thread: its whole page of 500 rows, or 20 of
// them, into a shelf that tracks 500 to 10,000 orders, the change appended to the state's journal
// and flushed, while a thread folds the journal into "polka-state.json" (up to 6 MB) as the
// watcher does; and that fold alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "polka/shelf.h"
#include "support/testing.h"

namespace {

constexpr std::int64_t kStart = 1'800'000'000;
constexpr int kRowsPerPoint = 500;

std::string pvz_name(int point) {
  return "ПВЗ Лесная " + std::to_string(point);
}

polka::Item waiting(int point, int row) {
  return {.id = std::to_string(point) + "-" + std::to_string(row) + "-0123456789abcdef",
          .status = "Не выполнено",
          .name = "Мяч детский надувной, диаметр 22 см, красный",
          .shelf = "Ozon Полка-" + std::to_string(row % 40),
          .remaining_seconds = 3600 + row};
}

polka::PageSnapshot page(int point) {
  polka::PageSnapshot snapshot{.ready = true,
                               .pvz = pvz_name(point),
                               .total_rows = kRowsPerPoint,
                               .pending_rows = kRowsPerPoint};
  for (int row = 0; row < kRowsPerPoint; ++row) snapshot.items.push_back(waiting(point, row));
  return snapshot;
}

// A shelf in a temporary folder that tracks `orders` orders, its state file written.
struct Filled {
  Filled(benchmark::State& state, int orders) {
    shelf.data_dir = dir.path();
    for (int point = 0; point < orders / kRowsPerPoint; ++point) {
      if (!polka::handle_polka_snapshot(shelf, page(point), now)) state.SkipWithError("setup");
    }
    polka::close_polka_journal(shelf);
  }

  kvtest::TempDir dir;
  polka::Shelf shelf;
  std::int64_t now = kStart;
};

// Readings of `snapshot` taken in back to back at one-second steps, a thread folding the journal
// meanwhile as the watcher does.
void take_in(benchmark::State& state, Filled& filled, const polka::PageSnapshot& snapshot) {
  polka::Shelf& shelf = filled.shelf;
  std::atomic<std::int64_t> clock = filled.now;
  std::atomic<bool> done = false;
  std::thread watcher([&] {
    while (!done) {
      polka::fold_polka_journal(shelf, clock);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (auto _ : state) {
    auto taken = polka::handle_polka_snapshot(shelf, snapshot, ++clock);
    if (!taken) state.SkipWithError(taken.error().c_str());
  }
  done = true;
  watcher.join();
  state.counters["observations"] = static_cast<double>(shelf.saved.observations.size());
}

void IntakeOf500Rows(benchmark::State& state) {
  Filled filled(state, static_cast<int>(state.range(0)));
  take_in(state, filled, page(0));
}
BENCHMARK(IntakeOf500Rows)
    ->ArgName("orders")
    ->Arg(500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 20 of the first pickup point's 500 rows: the page read in part, nothing missing.
void IntakeOf20Rows(benchmark::State& state) {
  Filled filled(state, static_cast<int>(state.range(0)));
  polka::PageSnapshot part = page(0);
  part.items.resize(20);
  take_in(state, filled, part);
}
BENCHMARK(IntakeOf20Rows)
    ->ArgName("orders")
    ->Arg(500)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole state written through a temporary file and flushed: what a fold costs the watcher.
void CheckpointOfTheState(benchmark::State& state) {
  Filled filled(state, static_cast<int>(state.range(0)));
  polka::Shelf& shelf = filled.shelf;
  const auto& dir = filled.dir;
  for (auto _ : state) {
    auto written = shelf.journal.checkpoint(dir.path(), shelf.saved);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.counters["bytes"] = static_cast<double>(kvtest::read_file(dir / "polka-state.json").size());
}
BENCHMARK(CheckpointOfTheState)
    ->ArgName("orders")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
