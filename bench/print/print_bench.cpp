// Job admission with a full job list, and a label from admission to "submitted" and from its
// bridge request to its last byte at a listening printer through a private CUPS scheduler, beside
// `lp -o raw`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/load_figures.h"
#include "bridge/server.h"
#include "datafiles/datafiles.h"
#include "platform/clock.h"
#include "printing/print_worker.h"
#include "printing_e2e/cups_harness.h"
#include "support/http_client.h"
#include "support/job_history.h"
#include "support/testing.h"

namespace {

std::shared_ptr<state::AppState> state_with_full_list(const std::filesystem::path& dir) {
  auto state = state::load_app_state(dir, true).value();
  state->shared.settings.printer = "Label";
  state->shared.jobs = bench::finished_jobs(500, true);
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

// Labels printed as TSPL on the queue "bench", over a history of `history` finished jobs (none,
// plain or pictured) on the disk; pictured, the profile carries the same picture.
enum class History { none, plain, pictured };

const std::string kClient = "abcdefghijklmnopabcdefghijklmnop";
const std::string kToken(64, 'a');

std::shared_ptr<state::AppState> tspl_state(const std::filesystem::path& dir, History history) {
  if (history != History::none) bench::write_history(dir, 500, history == History::pictured);
  kvtest::write_file(dir / "clients.json", R"([{"id":")" + kClient + R"(","name":"n","token":")" +
                                               kToken + R"(","paired_at":1}])");
  auto state = state::load_app_state(dir, true).value();
  state->shared.settings.printer = "bench";
  state->shared.settings.profiles.ozon.method = state::PrintMethod::tspl;
  if (history == History::pictured)
    state->shared.settings.profiles.ozon.artwork = bench::large_artwork();
  return state;
}

// A private scheduler with a raw queue "bench" to a listening printer, and the program's state,
// bridge and spooler printing to it, for one run.
struct BenchQueue {
  explicit BenchQueue(History history = History::none) : state(tspl_state(dir.path(), history)) {
    auto opened = bridge::Server::open({state, nullptr, 0, "bench", kClient, platform::unix_now});
    if (!opened) {
      ready = false;
      return;
    }
    server = std::move(*opened);
    serving = std::thread([this] { (void)server->run(); });
    connection = std::make_unique<kvtest::Connection>(server->port());
  }
  ~BenchQueue() {
    if (!server) return;
    connection.reset();
    server->stop();
    serving.join();
  }

  kvtest::PrivateCups cups;
  kvtest::SocketPrinter printer;
  bool ready = cups.running() && cups.add_queue("bench", printer.port());
  kvtest::TempDir dir;
  std::shared_ptr<state::AppState> state;
  std::unique_ptr<platform::Spooler> spooler = platform::system_spooler();
  std::unique_ptr<bridge::Server> server;
  std::thread serving;
  std::unique_ptr<kvtest::Connection> connection;
  int printed = 0;

  // Admits one more label and prints it; the failure's text, if any.
  std::optional<std::string> print() {
    state::PrintRequest request{
        .id = "bench-" + std::to_string(printed++), .value = "15-3", .source = "manual"};
    if (!state::enqueue_job(*state, request, false)) return "not admitted";
    return print_next();
  }

  // The same through the bridge, as the extension sends a label: each with a value of its own,
  // or it would be a repeat.
  std::optional<std::string> request() {
    const std::string n = std::to_string(printed++);
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    auto reply = connection->exchange(kvtest::request_text(
        "POST", "/v1/print",
        {{"Host", host},
         {"Origin", "chrome-extension://" + kClient},
         {"X-Kavitel-Client", kClient},
         {"Authorization", "Bearer " + kToken},
         {"Content-Type", "application/json"}},
        R"({"id":"bench-)" + n + R"(","value":"15-)" + n + R"(","code":"","source":"ozon"})"));
    if (!reply || reply->status != 200) return reply ? reply->body : "no answer";
    return print_next();
  }

  // What the print worker does with the job admitted last.
  std::optional<std::string> print_next() {
    printing::print_next_job(*state, *spooler);
    const auto job = state::find_job(*state, "bench-" + std::to_string(printed - 1));
    if (!job) return "lost";
    if (job->status != state::JobStatus::submitted) return job->detail;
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

// A label from its bridge request to the last byte at the printer (the printer's end of the
// connection), and in turn with it in the same run `lp -o raw` of the same bytes to the same
// queue, start to last byte; over no history, 500 plain jobs or 500 pictured ones. The time is
// the label's; "ratio" is the label's median over lp's; "disk bytes per label" what the label's
// rounds wrote to the disk.
void BM_RequestToLastByteBesideLpRaw(benchmark::State& bench) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  BenchQueue queue(static_cast<History>(bench.range(0)));
  if (!queue.ready) {
    bench.SkipWithError("no private scheduler");
    return;
  }
  const auto file = queue.dir.path() / "label.tspl";
  std::vector<double> label, lp;
  double disk_bytes = 0;
  for (auto _ : bench) {
    const double disk_before = kvbench::bytes_to_disk();
    const auto start = Clock::now();
    const auto failed = queue.request();
    const auto received = failed ? std::nullopt : queue.printer.next_document();
    if (!received) {
      bench.SkipWithError(failed.value_or("the printer received nothing").c_str());
      break;
    }
    label.push_back(seconds(Clock::now() - start));
    disk_bytes += kvbench::bytes_to_disk() - disk_before;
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
  bench.counters["disk bytes per label"] =
      label.empty() ? 0 : disk_bytes / static_cast<double>(label.size());
}
// Enough labels for a median on a busy machine.
BENCHMARK(BM_RequestToLastByteBesideLpRaw)
    ->ArgName("history")  // 0 none, 1 500 plain jobs, 2 500 pictured jobs
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
