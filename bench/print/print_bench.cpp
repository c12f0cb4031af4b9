// Job admission with a full job list, and a label from admission to "submitted" through a
// private CUPS scheduler.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "datafiles/datafiles.h"
#include "printing/print_worker.h"
#include "printing_e2e/cups_harness.h"
#include "support/testing.h"

namespace {

// A picture of the largest size, with a pattern so that its Base64 text does not repeat.
Artwork large_artwork() {
  std::string base64;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < 512 * 64 / 3 * 4; ++i) base64 += alphabet[(i * 7 + i / 64) % 64];
  base64 += "AAA=";
  return Artwork{"logo.png", 512, 512, base64};
}

std::shared_ptr<state::AppState> state_with_full_list(const std::filesystem::path& dir) {
  auto state = state::load_app_state(dir, true).value();
  state->shared.settings.printer = "Label";
  state::Job finished;
  finished.status = "submitted";
  finished.detail = "Передано в очередь Windows · задание 1";
  finished.request = {.id = "", .value = "12-3", .code = "K42", .source = "manual"};
  finished.settings.artwork = large_artwork();
  finished.settings.label_style = state::LabelStyle::custom;
  for (int i = 0; i < 500; ++i) {
    finished.request.id = "old-" + std::to_string(i);
    state->shared.jobs.push_back(finished);
  }
  return state;
}

void BM_EnqueueWithFullList(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_full_list(dir.path());
  int n = 0;
  for (auto _ : bench) {
    state::PrintRequest request{
        .id = "new-" + std::to_string(n++), .value = "7", .source = "manual"};
    auto job = state::enqueue_job(*state, request, false);
    if (!job) bench.SkipWithError(job.error().c_str());
    // Keep the queue below its limit of pending jobs.
    bench.PauseTiming();
    state->shared.jobs.back().status = "submitted";
    bench.ResumeTiming();
  }
  bench.counters["jobs.json bytes"] =
      static_cast<double>(std::filesystem::file_size(dir.path() / "jobs.json"));
}
BENCHMARK(BM_EnqueueWithFullList)->Unit(benchmark::kMillisecond);

// The two halves of the admission's cost: building the file text, and writing it durably.
void BM_JobsJsonText(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_full_list(dir.path());
  for (auto _ : bench) benchmark::DoNotOptimize(state::jobs_json_text(state->shared.jobs));
}
BENCHMARK(BM_JobsJsonText)->Unit(benchmark::kMillisecond);

void BM_WriteJobsFile(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_full_list(dir.path());
  const std::string text = state::jobs_json_text(state->shared.jobs);
  for (auto _ : bench) {
    if (!datafiles::write_file_atomic(dir.path() / "jobs.json", text))
      bench.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteJobsFile)->Unit(benchmark::kMillisecond);

void BM_AdmissionToSubmittedThroughCups(benchmark::State& bench) {
  if (!std::filesystem::exists(kvtest::kCupsd)) {
    bench.SkipWithError("cupsd is not installed");
    return;
  }
  // One scheduler for every run: the client library keeps the server it first talked to.
  static kvtest::PrivateCups cups;
  static kvtest::SocketPrinter printer;
  static const bool added = cups.running() && cups.add_queue("bench", printer.port());
  if (!added) {
    bench.SkipWithError("no private scheduler");
    return;
  }
  kvtest::TempDir dir;
  auto state = state::load_app_state(dir.path(), true).value();
  state->shared.settings.printer = "bench";
  state->shared.settings.profiles.ozon.method = state::PrintMethod::tspl;
  auto spooler = platform::system_spooler();
  int n = 0;
  for (auto _ : bench) {
    state::PrintRequest request{
        .id = "bench-" + std::to_string(n++), .value = "15-3", .source = "manual"};
    if (!state::enqueue_job(*state, request, false)) bench.SkipWithError("not admitted");
    printing::print_next_job(*state, *spooler);
    if (state->shared.jobs.back().status != "submitted")
      bench.SkipWithError(state->shared.jobs.back().detail.c_str());
  }
}
BENCHMARK(BM_AdmissionToSubmittedThroughCups)->Unit(benchmark::kMillisecond);

}  // namespace
