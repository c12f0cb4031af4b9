// The start's reading of the data folder (`load_app_state`) with a pictured history,
// as a start finds it after an earlier run; and the same folder with no jobs.
#include <benchmark/benchmark.h>

#include "state/app_state.h"
#include "support/job_history.h"

namespace {

void BM_LoadAppState(benchmark::State& bench) {
  kvtest::TempDir dir;
  if (bench.range(0) != 0) {
    state::write_jobs_json(dir.path() / "jobs.json", bench::finished_jobs(500, true)).value();
  }
  state::load_app_state(dir.path(), true).value();  // as an earlier run leaves the folder
  for (auto _ : bench) {
    auto state = state::load_app_state(dir.path(), true);
    benchmark::DoNotOptimize(state);
    // The program never lets its state go: the end of one (the wait for a hash still being
    // taken, the memory freed) is no part of a start.
    bench.PauseTiming();
    state->reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_LoadAppState)
    ->Arg(0)
    ->Arg(500)
    ->ArgName("pictured_jobs")
    ->Unit(benchmark::kMillisecond);

}  // namespace
