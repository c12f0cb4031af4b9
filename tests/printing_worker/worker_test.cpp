// The worker's turn on a real state in a temporary data folder, printing through the fake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/fake/print/fake_spooler.h"
#include "printing/print_worker.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "support/testing.h"

namespace printing {
namespace {

using platform::fake::FakeSpooler;

// Only the source and the status are set, the two things the choice depends on besides the
// settings.
state::Job queued(std::string source) {
  state::Job job;
  job.request.source = std::move(source);
  job.status = state::JobStatus::queued;
  return job;
}

// With automatic printing off, both "ozon" and "wb" are held; with wb_enabled off, only "wb" is.
// Held jobs are passed over without blocking those behind them: {"ozon", "wb", "manual"} with
// automatic printing off gives index 2. If nothing may go, there is no index.
TEST(ChooseJob, OldestQueuedJobTheSettingsLetThrough) {
  struct Case {
    bool auto_print;
    bool wb_enabled;
    std::vector<std::string> sources;  // all queued, oldest first
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {true, true, {"wb", "ozon"}, 0},
      {true, false, {"wb", "ozon"}, 1},
      {true, false, {"wb", "wb"}, std::nullopt},
      {false, true, {"ozon", "wb", "manual"}, 2},
      {false, false, {"ozon", "test"}, 1},
      {true, false, {"Manual"}, 0},  // only "ozon" and "wb" wait for the settings
  };
  for (const Case& c : cases) {
    state::Settings settings;
    settings.auto_print = c.auto_print;
    settings.wb_enabled = c.wb_enabled;
    std::vector<state::Job> jobs;
    for (const auto& source : c.sources) jobs.push_back(queued(source));
    EXPECT_EQ(choose_job(settings, jobs), c.chosen) << c.auto_print << c.wb_enabled;
  }
}

TEST(ChooseJob, OnlyQueuedJobs) {
  std::vector<state::Job> jobs = {queued("manual"), queued("manual"), queued("manual")};
  jobs[0].status = state::JobStatus::printing;
  // A status text that differs from the queued one just by its capital must not count as queued,
  // so the third job is chosen.
  state::set_status_text(jobs[1], "Queued");
  EXPECT_EQ(choose_job(state::Settings{}, jobs), 2u);
}

// The state and its files are real, and only the spooler is a fake. Tests call print_next_job on
// their own thread, so one call is one turn of the worker and its effects can be read straight
// after.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = state::load_app_state(dir_.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = *loaded;
    state::Settings& settings = state_->shared.settings;
    settings.printer = "Label";
    // The "manual" jobs used here print with the ozon profile, so this is the one to set up.
    settings.profiles.ozon.method = state::PrintMethod::tspl;
    settings.profiles.ozon.code_mode = state::CodeMode::none;
  }

  // Returns a copy of the job as admitted. A refusal is reported as a failure and an empty job is
  // returned, so the caller goes on.
  state::Job enqueue(std::string id, std::string source = "manual") {
    state::PrintRequest request{.id = std::move(id), .value = "12", .source = std::move(source)};
    request.copies = 2;
    auto job = state::enqueue_job(*state_, request, false);
    EXPECT_TRUE(job) << job.error();
    return job.value_or(state::Job{});
  }

  // A reference into the job list: adding or inserting a job may invalidate it, so call this again
  // afterwards. A missing index throws.
  state::Job& job(std::size_t index) { return state_->shared.jobs.at(index); }

  std::vector<state::Job> jobs_on_disk() {
    // Throws, and so fails the test, if the files cannot be read or hold no job list.
    return state::read_stored_jobs(dir_.path()).value().value();
  }

  // Makes "jobs.json" and its journal unwritable: a folder cannot be replaced by the new file
  // nor appended to.
  void block_jobs_file() {
    for (const char* name : {"jobs.json", "jobs.journal"}) {
      // The file has to go first: create_directory does not put a folder in place of a file.
      std::filesystem::remove(dir_ / name);
      std::filesystem::create_directory(dir_ / name);
    }
  }

  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  FakeSpooler spooler_;
};

// The text is rendered again from the admitted request and the settings the job ended with, and
// must match what the fake received, for the two copies set in enqueue. The list on disk must
// equal the one in memory once the outcome is known.
TEST_F(WorkerTest, PrintsTheRenderedLabelAndRecordsTheJobNumber) {
  const state::Job admitted = enqueue("a");
  print_next_job(*state_, spooler_);

  EXPECT_EQ(job(0).status, state::JobStatus::submitted);
  EXPECT_EQ(job(0).detail, "Передано в очередь Windows · задание 7");
  EXPECT_EQ(jobs_on_disk(), state_->shared.jobs);
  const auto label = render_label(job(0).settings, admitted.request, true);
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(spooler_.received, tspl_job_text(job(0).settings, 2, *label));
}

TEST_F(WorkerTest, JobIsSavedAsPrintingBeforeTheSpoolerSeesIt) {
  enqueue("a");
  // Made to differ from the profile, so the value found on disk tells which settings were saved:
  // true means that the worker took them anew when the job started.
  job(0).settings.rotate = false;
  std::vector<state::Job> saved;
  // Opening is the first spooler call, so what is on disk at this moment was saved before the
  // spooler was touched.
  spooler_.on_call = [&](const std::string& step) {
    if (step == "open") saved = jobs_on_disk();
  };
  print_next_job(*state_, spooler_);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, state::JobStatus::printing);
  EXPECT_EQ(saved[0].detail, "Передача в очередь Windows");
  EXPECT_EQ(saved[0].settings.printer, "Label");
  EXPECT_TRUE(saved[0].settings.rotate);
}

// Both the printer and the profile are read at the start of printing, so a change made while the
// job waits still applies to it.
TEST_F(WorkerTest, JobTakesThePrinterChosenWhenItStarts) {
  enqueue("a");
  job(0).settings.rotate = false;
  state_->shared.settings.printer = "Другой";
  print_next_job(*state_, spooler_);
  EXPECT_EQ(spooler_.calls.front(), "open Другой");
  EXPECT_EQ(job(0).settings.printer, "Другой");
  EXPECT_TRUE(job(0).settings.rotate);
}

// The failure is saved like any other outcome, so the job does not come back as queued.
TEST_F(WorkerTest, NoPrinterChosenFailsTheJobWithoutTheSpooler) {
  enqueue("a");
  state_->shared.settings.printer.clear();
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::error);
  EXPECT_EQ(job(0).detail, "Сначала выберите принтер в приложении Кавител.");
  EXPECT_EQ(jobs_on_disk(), state_->shared.jobs);
  EXPECT_TRUE(spooler_.calls.empty());
}

// A job with an export path ends in an error and never reaches the spooler, although its printer
// is set.
TEST_F(WorkerTest, TestExportIsRefusedAfterRendering) {
  enqueue("a");
  job(0).test_output = "/tmp/out.png";
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::error);
  EXPECT_EQ(job(0).detail, "Тестовый экспорт недоступен в коммерческой сборке.");
  EXPECT_TRUE(spooler_.calls.empty());
}

TEST_F(WorkerTest, RendererTextWinsOverTestExport) {
  enqueue("a");
  job(0).test_output = "/tmp/out.png";
  // A label without width cannot be rendered. The renderer's own wording is not fixed here: it is
  // enough that there is some text and that it is not the export refusal, which shows that
  // rendering comes first.
  job(0).settings.width_mm = 0;
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::error);
  EXPECT_NE(job(0).detail, "Тестовый экспорт недоступен в коммерческой сборке.");
  EXPECT_FALSE(job(0).detail.empty());
}

// The sentence from open_printer, code included, becomes the job's detail unchanged and is saved.
TEST_F(WorkerTest, SpoolerFailureIsTheJobsDetail) {
  enqueue("a");
  spooler_.failures["open"] = {1801, "Недопустимое имя принтера."};
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::error);
  EXPECT_EQ(job(0).detail,
            "Не удалось открыть принтер: Недопустимое имя принтера. (os error 1801)");
  EXPECT_EQ(jobs_on_disk(), state_->shared.jobs);
}

TEST_F(WorkerTest, OutcomeGoesToTheJobItMarkedNotAnOlderOneWithTheSameId) {
  enqueue("a");
  state::Job older = job(0);
  older.status = state::JobStatus::submitted;
  older.detail = "Передано в очередь Windows · задание 3";
  // The list now holds two jobs with the id "a", the finished one in front. A search by id alone
  // would stop at index 0 and overwrite its number 3 with 7.
  state_->shared.jobs.insert(state_->shared.jobs.begin(), older);
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).detail, "Передано в очередь Windows · задание 3");
  EXPECT_EQ(job(1).status, state::JobStatus::submitted);
  EXPECT_EQ(job(1).detail, "Передано в очередь Windows · задание 7");
}

// The job is admitted first and held afterwards: it keeps its place and its queued status while
// the manual job behind it is printed.
TEST_F(WorkerTest, AutomaticJobsWaitWhileAutomaticPrintingIsOff) {
  enqueue("a", "ozon");
  state_->shared.settings.auto_print = false;
  enqueue("b");
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::queued);
  EXPECT_EQ(job(1).status, state::JobStatus::submitted);
}

// The files are blocked after admission, so it is the worker's own save before printing that
// fails. Nothing has gone to the printer yet, so the job itself carries the message and the
// general error line stays empty.
TEST_F(WorkerTest, UnsavedQueueFailsTheJobUnprinted) {
  enqueue("a");
  block_jobs_file();
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::error);
  EXPECT_EQ(job(0).detail, "Не удалось сохранить очередь. Проверьте свободное место.");
  EXPECT_TRUE(spooler_.calls.empty());
  EXPECT_TRUE(state_->shared.bridge_error.empty());
}

TEST_F(WorkerTest, UnsavedOutcomeGoesToTheErrorLine) {
  enqueue("a");
  spooler_.on_call = [&](const std::string& step) {
    // Blocked at the opening, when the save as "printing" has already succeeded, so the save of
    // the outcome is the one that fails. The label has gone out, so the job stays submitted and
    // the message goes to the general error line.
    if (step == "open") block_jobs_file();
  };
  print_next_job(*state_, spooler_);
  EXPECT_EQ(job(0).status, state::JobStatus::submitted);
  EXPECT_EQ(state_->shared.bridge_error,
            "Не удалось сохранить результат печати. Проверьте свободное место на диске.");
}

// An exit while a label prints: the outcome is recorded before the last fold, so the job is never
// left "printing" in "jobs.json"; the job behind it stays queued for the next start.
TEST_F(WorkerTest, ExitWaitsForTheJobInPrintThenFoldsTheJournal) {
  enqueue("a");
  enqueue("b");
  // Written by the closing thread and read by this one, hence atomic.
  std::atomic<bool> closed = false;
  std::thread closer;
  spooler_.on_call = [&](const std::string& step) {
    // The hook runs at each spooler step, but the closing thread may be started once: assigning to
    // a std::thread that is still joinable ends the program.
    if (step != "open") return;
    closer = std::thread([&] {
      state::close_job_list(*state_);
      closed = true;
    });
    // Waits until the closing has really begun. The lock is released at the end of each round,
    // before the yield, so the other thread can get it. Taking it here also requires that the
    // worker does not hold main_lock while it calls the spooler, or this would deadlock.
    for (bool begun = false; !begun; std::this_thread::yield()) {
      std::lock_guard lock(state_->main_lock);
      begun = state_->jobs_closed;
    }
    // An exit that did not wait would fold now; one that waits cannot end before the outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(closed);
  };
  print_next_job(*state_, spooler_);
  // Joined before the state and the files are read, so the closing is complete and cannot change
  // them during the checks.
  closer.join();
  ASSERT_TRUE(closed);
  // Nothing may be left in the journal: the outcome has been folded into the stored list.
  EXPECT_FALSE(state_->job_journal.holds_changes());
  const auto stored = jobs_on_disk();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, state::JobStatus::submitted);
  EXPECT_EQ(stored[1].status, state::JobStatus::queued);
}

}  // namespace
}  // namespace printing
