// Job admission with a full job list, and a label from admission to "submitted" and to its last
// byte at a listening printer through a private CUPS scheduler, beside `lp -o raw`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/datafiles.h"
#include "printing/print_worker.h"
#include "printing_e2e/cups_harness.h"
#include "support/testing.h"

namespace {

// A picture of the largest size.
Artwork large_artwork() {
  return Artwork{"logo.png", 512, 512, kvtest::large_picture_base64()};
}

std::shared_ptr<state::AppState> state_with_full_list(const std::filesystem::path& dir) {
  auto state = state::load_app_state(dir, true).value();
  state->shared.settings.printer = "Label";
  state::Job finished;
  finished.status = state::JobStatus::submitted;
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

// Bytes this process has handed to write calls so far ("wchar" of /proc/self/io).
double bytes_written() {
  const std::string io = kvtest::read_file("/proc/self/io");
  const auto at = io.find("wchar: ");
  return at == std::string::npos ? 0.0 : std::stod(io.substr(at + 7));
}

void BM_EnqueueWithFullList(benchmark::State& bench) {
  kvtest::TempDir dir;
  auto state = state_with_full_list(dir.path());
  // The list was put in place without a record: the first admission writes it whole.
  (void)state::enqueue_job(*state, {.id = "first", .value = "7", .source = "manual"}, false);
  state->shared.jobs.back().status = state::JobStatus::submitted;
  const double written_before = bytes_written();
  int n = 0;
  for (auto _ : bench) {
    state::PrintRequest request{
        .id = "new-" + std::to_string(n++), .value = "7", .source = "manual"};
    auto job = state::enqueue_job(*state, request, false);
    if (!job) bench.SkipWithError(job.error().c_str());
    // Keep the queue below its limit of pending jobs.
    bench.PauseTiming();
    state->shared.jobs.back().status = state::JobStatus::submitted;
    bench.ResumeTiming();
  }
  bench.counters["jobs.json bytes"] =
      static_cast<double>(std::filesystem::file_size(dir.path() / "jobs.json"));
  bench.counters["bytes written per admission"] =
      (bytes_written() - written_before) / static_cast<double>(bench.iterations());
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

// Labels printed as TSPL on the queue "bench".
std::shared_ptr<state::AppState> tspl_state(const std::filesystem::path& dir) {
  auto state = state::load_app_state(dir, true).value();
  state->shared.settings.printer = "bench";
  state->shared.settings.profiles.ozon.method = state::PrintMethod::tspl;
  return state;
}

// A private scheduler with a raw queue "bench" to a listening printer, and the program's state
// and spooler printing to it, for one run.
struct BenchQueue {
  kvtest::PrivateCups cups;
  kvtest::SocketPrinter printer;
  bool ready = cups.running() && cups.add_queue("bench", printer.port());
  kvtest::TempDir dir;
  std::shared_ptr<state::AppState> state = tspl_state(dir.path());
  std::unique_ptr<platform::Spooler> spooler = platform::system_spooler();
  int printed = 0;

  // Admits one more label and prints it; the failure's text, if any.
  std::optional<std::string> print() {
    state::PrintRequest request{
        .id = "bench-" + std::to_string(printed++), .value = "15-3", .source = "manual"};
    if (!state::enqueue_job(*state, request, false)) return "not admitted";
    printing::print_next_job(*state, *spooler);
    if (state->shared.jobs.back().status != state::JobStatus::submitted)
      return state->shared.jobs.back().detail;
    return std::nullopt;
  }
};

void BM_AdmissionToSubmittedThroughCups(benchmark::State& bench) {
  BenchQueue queue;
  if (!queue.ready) {
    bench.SkipWithError("no private scheduler");
    return;
  }
  for (auto _ : bench) {
    if (auto failed = queue.print()) bench.SkipWithError(failed->c_str());
  }
}
BENCHMARK(BM_AdmissionToSubmittedThroughCups)->Iterations(50)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

// A label from its request to the last byte at the printer (the printer's end of the connection),
// and beside it in the same run `lp -o raw` of the same bytes to the same queue, start to last
// byte. The time is the label's; "ratio" is the label's median over lp's.
void BM_RequestToLastByteBesideLpRaw(benchmark::State& bench) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  BenchQueue queue;
  if (!queue.ready) {
    bench.SkipWithError("no private scheduler");
    return;
  }
  const auto file = queue.dir.path() / "label.tspl";
  std::vector<double> label, lp;
  for (auto _ : bench) {
    const auto start = Clock::now();
    const auto failed = queue.print();
    const auto received = failed ? std::nullopt : queue.printer.next_document();
    if (!received) {
      bench.SkipWithError(failed.value_or("the printer received nothing").c_str());
      break;
    }
    label.push_back(seconds(Clock::now() - start));
    bench.SetIterationTime(label.back());

    kvtest::write_file(file, *received);
    const auto lp_start = Clock::now();
    if (kvtest::run_program({"/usr/bin/lp", "-s", "-d", "bench", "-o", "raw", file.string()}) !=
            0 ||
        !queue.printer.next_document()) {
      bench.SkipWithError("lp -o raw did not reach the printer");
      break;
    }
    lp.push_back(seconds(Clock::now() - lp_start));
  }
  bench.counters["label p50 ms"] = median(label) * 1000;
  bench.counters["lp -o raw p50 ms"] = median(lp) * 1000;
  bench.counters["ratio"] = median(lp) > 0 ? median(label) / median(lp) : 0;
}
// Enough labels for a median on a busy machine.
BENCHMARK(BM_RequestToLastByteBesideLpRaw)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
