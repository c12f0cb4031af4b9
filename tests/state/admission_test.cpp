// Job admission: refusals in their order, repeats, limits and the wake-up of the print worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "platform/clock.h"
#include "state/state_fixture.h"

namespace {

using kvtest::job_at;
using kvtest::request;
using kvtest::StateFixture;

// Calls state::enqueue_job on a state built by StateFixture and checks what comes back, the job
// list in memory and the files in the fixture's folder. A test first sets the printer and other
// settings, then replaces the list through put_jobs, then admits. put_jobs touches memory only, so
// the files stay as the fixture or an earlier admission left them. The list is shared with the
// print worker and guarded by main_lock; the helpers take and release it themselves, and the tests
// hold it when they look into the list directly.
void put_jobs(StateFixture& f, std::vector<state::Job> jobs) {
  std::lock_guard lock(f.state().main_lock);
  f.state().shared.jobs = std::move(jobs);
}

// Takes main_lock itself, so the caller must not hold it: FailedWriteChangesNothing locks for its
// last comparison only after the final count.
std::size_t job_count(StateFixture& f) {
  std::lock_guard lock(f.state().main_lock);
  return f.state().shared.jobs.size();
}

struct Case {
  const char* name;
  // Runs after the printer and the job "known" are in place, so it changes that starting point; an
  // empty one is skipped, as calling it would throw.
  std::function<void(StateFixture&)> setup;
  state::PrintRequest request;
  bool bench;
  std::string refusal;  // empty: the earlier job "known" comes back
};

// Rows that break two rules at once show by their refusal which is asked first. Put together they
// give: validation, bench, known id, install, WB switch, pause, printer. For example, "n" from
// "wb" with auto_print off is refused for the WB switch, which the fixture leaves off, and not for
// the pause.
TEST(EnqueueJob, RefusalsInTheirOrder) {
  const auto no_printer = [](StateFixture& f) {
    f.set_settings([](state::Settings& s) { s.printer = ""; });
  };
  const auto paused = [](StateFixture& f) {
    f.set_settings([](state::Settings& s) { s.auto_print = false; });
  };
  const auto installing = [](StateFixture& f) { f.state().updater->install_started = true; };
  // The 100 queued jobs alone reach the limit. The fresh "known" with the value 7 lets an ozon
  // request for 7 come back as a repeat, while a manual request for 7 has no such way out and
  // meets the limit.
  const auto full = [](StateFixture& f) {
    std::vector<state::Job> jobs{job_at("known", "ozon", "7", platform::unix_now())};
    for (int i = 0; i < 100; ++i)
      jobs.push_back(job_at("q" + std::to_string(i), "manual", "1", 0, state::JobStatus::queued));
    put_jobs(f, jobs);
  };
  const std::string bench = "Стенд доступен в тестовой сборке.";
  const std::string updating = "Кавител обновляется. Повторите печать после запуска новой версии.";
  const std::string wb_off = "Автопечать WB выключена.";
  const std::string auto_off = "Автоматическая печать приостановлена.";
  const std::string printer = "Сначала выберите принтер в приложении Кавител.";
  const std::string queue = "В очереди уже 100 заданий. Дождитесь печати.";
  const Case cases[] = {
      {"validation before bench",
       {},
       request("", "manual", "1"),
       true,
       "Некорректный номер задания."},
      {"bench before a known id", {}, request("known", "manual", "1"), true, bench},
      {"known id while installing", installing, request("known", "manual", "other"), false, ""},
      {"known id without printer", no_printer, request("known", "manual", "1"), false, ""},
      {"known id while paused", paused, request("known", "ozon", "1"), false, ""},
      {"install before wb switch", installing, request("n", "wb", "1"), false, updating},
      {"wb switch before pause", [&](StateFixture& f) { paused(f); }, request("n", "wb", "1"),
       false, wb_off},
      {"pause before printer",
       [&](StateFixture& f) {
         paused(f);
         no_printer(f);
       },
       request("n", "ozon", "1"), false, auto_off},
      {"manual ignores pause",
       [&](StateFixture& f) {
         paused(f);
         no_printer(f);
       },
       request("n", "manual", "1"), false, printer},
      {"repeat before queue limit", full, request("n", "ozon", "7"), false, ""},
      {"queue limit", full, request("n", "manual", "7"), false, queue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    f.set_settings([](state::Settings& s) { s.printer = "Label"; });
    put_jobs(f, {job_at("known", "ozon", "7", platform::unix_now())});
    // Has to follow the two lines above: run earlier, no_printer and full would be overwritten by
    // them.
    if (c.setup) c.setup(f);
    const std::string file_before = kvtest::read_file(f.dir() / "jobs.json");
    const std::size_t count_before = job_count(f);

    auto result = state::enqueue_job(f.state(), c.request, c.bench);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result) << result.error();
      // A known id is matched by the id alone: the stored job is ozon 7, yet a manual request for
      // "other" gets it back.
      EXPECT_EQ(result->request.id, "known");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.refusal);
    }
    EXPECT_EQ(job_count(f), count_before);
    EXPECT_EQ(kvtest::read_file(f.dir() / "jobs.json"), file_before);
  }
}

TEST(EnqueueJob, AdmitsWithTheKindAndTheCurrentPrinter) {
  StateFixture f;
  f.set_settings([](state::Settings& s) {
    s.printer = "Label";
    s.profiles.ozon_shelf.width_mm = 30.0;
  });
  auto job = state::enqueue_job(f.state(), request("r1", "ozon", "П-5"), false);
  ASSERT_TRUE(job) << job.error();
  // The profile comes from the request: ozon with the value "П-5" gives ozon_shelf, whose width
  // the job then carries.
  EXPECT_EQ(job->request.profile, state::ProfileKind::ozon_shelf);
  EXPECT_EQ(job->settings.width_mm, 30.0);
  EXPECT_EQ(job->settings.printer, "Label");
  EXPECT_EQ(job->status, state::JobStatus::queued);
  EXPECT_EQ(job->detail, "Ожидает передачи принтеру");
  EXPECT_FALSE(job->test_output);
  EXPECT_LE(std::abs(job->created_at - platform::unix_now()), 1);
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), std::vector<state::Job>{*job});
}

TEST(EnqueueJob, DuplicateWindow) {
  const std::int64_t now = platform::unix_now();
  struct Window {
    const char* name;
    std::string source;
    std::int64_t created_at;
    bool repeat;
  };
  const Window cases[] = {
      {"ozon 2 s ago", "ozon", now - 2, true},
      {"ozon 5 s ago", "ozon", now - 5, false},
      {"manual 2 s ago", "manual", now - 2, false},
      // A job dated in the future must not answer for new labels.
      {"ozon a minute ahead", "ozon", now + 60, false},
      {"ozon at the far past", "ozon", std::numeric_limits<std::int64_t>::min(), false},
      {"ozon at the far future", "ozon", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    f.set_settings([](state::Settings& s) { s.printer = "Label"; });
    // A failed job answers a repeat too, and for ozon the window ends between 2 and 5 seconds. For
    // the earliest date, now - created_at does not fit in 64 bits.
    put_jobs(f, {job_at("first", c.source, "12", c.created_at, state::JobStatus::error)});
    auto job = state::enqueue_job(f.state(), request("second", c.source, "12"), false);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->request.id, c.repeat ? "first" : "second");
    EXPECT_EQ(job_count(f), c.repeat ? 1u : 2u);
  }
}

TEST(EnqueueJob, PendingAndListLimits) {
  StateFixture f;
  f.set_settings([](state::Settings& s) { s.printer = "Label"; });
  std::vector<state::Job> jobs;
  // p0 is printing and the other 99 are queued: both states count towards the 100.
  for (int i = 0; i < 100; ++i)
    jobs.push_back(job_at("p" + std::to_string(i), "manual", "1", 0,
                          i ? state::JobStatus::queued : state::JobStatus::printing));
  put_jobs(f, jobs);
  EXPECT_FALSE(state::enqueue_job(f.state(), request("n1", "manual", "1"), false));
  // One job finished leaves 99 pending, so the same request gets in.
  jobs[5].status = state::JobStatus::submitted;
  put_jobs(f, jobs);
  EXPECT_TRUE(state::enqueue_job(f.state(), request("n1", "manual", "1"), false));

  // 500 jobs, the oldest queued and the second oldest finished: the finished one goes.
  jobs = {job_at("oldest", "manual", "1", 0, state::JobStatus::queued),
          job_at("second", "manual", "1", 0, state::JobStatus::error)};
  for (int i = 2; i < 500; ++i) jobs.push_back(job_at("j" + std::to_string(i), "manual", "1", 0));
  put_jobs(f, jobs);
  ASSERT_TRUE(state::enqueue_job(f.state(), request("new", "manual", "1"), false));
  {
    std::lock_guard lock(f.state().main_lock);
    const auto& list = f.state().shared.jobs;
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list[0].request.id, "oldest");
    // Index 1 held "second"; its removal moves "j2" up from index 2.
    EXPECT_EQ(list[1].request.id, "j2");
    EXPECT_EQ(list.back().request.id, "new");
  }

  // A longer list from the file only loses one finished job per admission.
  jobs.resize(600, job_at("x", "manual", "1", 0));
  // The local list still has "second" and lacks "new": 600 minus one dropped plus one admitted is
  // 600.
  put_jobs(f, jobs);
  ASSERT_TRUE(state::enqueue_job(f.state(), request("newer", "manual", "1"), false));
  EXPECT_EQ(job_count(f), 600u);
}

TEST(EnqueueJob, FailedWriteChangesNothing) {
  StateFixture f;
  f.set_settings([](state::Settings& s) { s.printer = "Label"; });
  put_jobs(f, {job_at("a", "manual", "1", 0)});
  // A change can reach the disk through the journal or the whole file, so both paths have to fail.
  f.block_file("jobs.json");
  f.block_file("jobs.journal");
  auto job = state::enqueue_job(f.state(), request("b", "manual", "1"), false);
  ASSERT_FALSE(job);
  EXPECT_THAT(job.error(), testing::HasSubstr("(os error"));
  EXPECT_EQ(job_count(f), 1u);

  std::filesystem::remove_all(f.dir() / "jobs.json");
  std::filesystem::remove_all(f.dir() / "jobs.journal");
  auto again = state::enqueue_job(f.state(), request("b", "manual", "1"), false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(job_count(f), 2u);

  // A full list whose finished job would have made room gets that job back in its place.
  std::vector<state::Job> full = {job_at("first", "manual", "1", 0, state::JobStatus::queued),
                                  job_at("finished", "manual", "1", 0, state::JobStatus::error)};
  for (int i = 2; i < 500; ++i) full.push_back(job_at("j" + std::to_string(i), "manual", "1", 0));
  put_jobs(f, full);
  f.block_file("jobs.json");
  f.block_file("jobs.journal");
  ASSERT_FALSE(state::enqueue_job(f.state(), request("c", "manual", "1"), false));
  std::lock_guard lock(f.state().main_lock);
  // Compares the order as well: "finished" must be back at index 1 and "c" gone from the end.
  EXPECT_EQ(f.state().shared.jobs, full);
}

TEST(EnqueueJob, WakesTheWaitingWorkerAfterTheWrite) {
  StateFixture f;
  f.set_settings([](state::Settings& s) { s.printer = "Label"; });
  std::atomic<bool> woke = false;
  std::size_t seen_on_disk = 0;
  std::thread worker([&] {
    std::unique_lock lock(f.state().main_lock);
    // Without a notification this wait would not end before the time-out.
    woke = f.state().jobs_changed.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return !f.state().shared.jobs.empty(); });
    auto on_disk = state::read_stored_jobs(f.dir());
    // 0 stands for a failed read, an absent list and an empty one alike.
    seen_on_disk = on_disk && *on_disk ? (*on_disk)->size() : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(state::enqueue_job(f.state(), request("a", "manual", "1"), false));
  // seen_on_disk is a plain variable: only after the join may this thread read it.
  worker.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(seen_on_disk, 1u);
}

}  // namespace
