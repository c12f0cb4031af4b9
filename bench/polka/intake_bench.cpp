// The shelf page's reading taken in on the bridge thread: 500 rows into a shelf that tracks
// 5,000 orders, "polka-state.json" (about 2 MB) rewritten durably each time.
#include <benchmark/benchmark.h>

#include <string>

#include "polka/shelf.h"
#include "support/testing.h"

namespace {

constexpr std::int64_t kStart = 1'800'000'000;
constexpr int kPickupPoints = 10;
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

void IntakeOf500RowsInto5000Orders(benchmark::State& state) {
  kvtest::TempDir dir;
  polka::Shelf shelf;
  shelf.data_dir = dir.path();
  std::int64_t now = kStart;
  // Every pickup point's page once: 5,000 active orders.
  for (int point = 0; point < kPickupPoints; ++point) {
    if (!polka::handle_polka_snapshot(shelf, page(point), now)) state.SkipWithError("setup");
  }
  const polka::PageSnapshot snapshot = page(0);
  for (auto _ : state) {
    auto taken = polka::handle_polka_snapshot(shelf, snapshot, ++now);
    if (!taken) state.SkipWithError(taken.error().c_str());
  }
  state.counters["observations"] = static_cast<double>(shelf.saved.observations.size());
}
BENCHMARK(IntakeOf500RowsInto5000Orders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
