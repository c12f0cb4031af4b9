// The window's poll on the native side: the `snapshot` command's record and its JSON text with a
// full list of 100 finished jobs, each carrying a 512 x 512 picture, written afresh and as the
// command answers (the finished jobs' texts kept from the poll before); and the record alone,
// which is all that is done under the main lock. The page's side of the same poll is
// page_bench.mjs.
#include <benchmark/benchmark.h>

#include "state/app_state.h"
#include "support/testing.h"

namespace {

std::shared_ptr<state::AppState> state_with_pictured_jobs(const std::filesystem::path& dir) {
  auto state = state::load_app_state(dir, true).value();
  state::Job job;
  job.status = state::JobStatus::submitted;
  job.detail = "Передано в очередь Windows · задание 1";
  job.request = {.id = "", .value = "12-3", .code = "K42", .source = "manual"};
  // 512 rows of 64 bytes, as Base64.
  job.settings.artwork = Artwork{"logo.png", 512, 512, std::string(512 * 64 / 3 * 4, 'Q') + "QQ=="};
  job.settings.label_style = state::LabelStyle::custom;
  for (int i = 0; i < 100; ++i) {
    job.request.id = "job-" + std::to_string(i);
    state->shared.jobs.push_back(job);
  }
  return state;
}

void BM_SnapshotText(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_pictured_jobs(dir.path());
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string text = state::write_app_snapshot(state::status_snapshot(*state));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  bench.counters["snapshot bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotText)->Unit(benchmark::kMillisecond);

void BM_SnapshotAnswer(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_pictured_jobs(dir.path());
  std::size_t bytes = state::snapshot_text(*state).size();
  for (auto _ : bench) {
    std::string text = state::snapshot_text(*state);
    benchmark::DoNotOptimize(text);
  }
  bench.counters["snapshot bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotAnswer)->Unit(benchmark::kMillisecond);

void BM_SnapshotUnderTheLock(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_pictured_jobs(dir.path());
  for (auto _ : bench) {
    state::AppSnapshot snapshot = state::status_snapshot(*state);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_SnapshotUnderTheLock)->Unit(benchmark::kMicrosecond);

}  // namespace
