// The background update task, the install rules and the update commands, with a fake server, a
// fake installer and a fake clock.
#include "main/update_task.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/fake/self_install.h"
#include "state/state_fixture.h"
#include "support/testing.h"

namespace app {
namespace {

constexpr std::int64_t k10am = 1'790'157'600;  // 10:00:00 UTC
constexpr char kReady[] = "Обновление готово. Установим после завершения печати.";
constexpr char kUpdating[] = "Кавител обновляется. Повторите печать после запуска новой версии.";

// Answers every manifest with the running version: no update.
class CountingSource final : public updates::Source {
 public:
  std::expected<std::string, updates::FetchError> fetch(const std::string&, std::size_t,
                                                        const updates::Progress&) override {
    ++fetches;
    // This version equals the fixture's running version, so a pass that gets this answer ends in
    // the state "current" with nothing to download.
    return R"({"version": "0.6.3", "platforms": {}})";
  }
  std::atomic<int> fetches{0};
};

// Each test plays the background task by hand: it sets now_, calls update_pass on its own thread
// and looks at the view and the fakes, so hours pass without waiting. The test keeps its own
// shared pointers to the source and the installer that facility_ uses, and reads their records
// through them.
class UpdateTask : public testing::Test {
 protected:
  void SetUp() override {
    fixture_.set_settings([](state::Settings& settings) { settings.printer = "Label"; });
    facility_.base_url = "https://updates.example";
    facility_.public_key = kvtest::usable_update_key;
    facility_.running = config::parse_semver("0.6.3").value();
    facility_.source = source_;
    facility_.installer = installer_;
    // The clock is read anew at each call, so a test moves time for the next pass by assigning
    // now_. Capturing this is sound because facility_ lives in the same fixture.
    facility_.now = [this] { return now_.load(); };
  }

  updates::Updater& updater() { return *fixture_.state().updater; }
  updates::UpdateView view() { return updates::get_update_view(updater()); }

  // As a finished download leaves it.
  void make_pending() {
    // pending and view change under one hold of the updater's lock, so nobody who takes it sees a
    // package without the matching "ready" view.
    std::lock_guard lock(updater().lock);
    updater().pending = updates::PendingUpdate{
        .version = "0.6.4", .package = std::make_shared<const std::string>("new program")};
    updater().view.state = "ready";
    updater().view.message = kReady;
    updater().view.version = "0.6.4";
    updater().view.checked_at = k10am;
  }

  // The id comes from the list's length: j0, then j1. Ids stay distinct as long as tests only
  // append to the list or clear it whole.
  void add_job(std::int64_t created_at, state::JobStatus status) {
    std::lock_guard lock(fixture_.state().main_lock);
    fixture_.state().shared.jobs.push_back(
        kvtest::job_at("j" + std::to_string(fixture_.state().shared.jobs.size()), "manual", "1",
                       created_at, status));
  }

  // The install command, called directly and not through a pass. It goes to the same fake
  // installer, so installed() counts attempts from both ways.
  std::expected<void, std::string> install() {
    return state::install_pending_update(fixture_.state(), *installer_, now_);
  }

  // Each call takes the next request id, p1, then p2, so a later print is not a repeat of an
  // earlier request.
  std::expected<state::Job, std::string> print() {
    return state::enqueue_job(
        fixture_.state(), kvtest::request("p" + std::to_string(++printed_), "manual", "7"), false);
  }

  kvtest::StateFixture fixture_;
  std::shared_ptr<CountingSource> source_ = std::make_shared<CountingSource>();
  std::shared_ptr<platform::FakeSelfInstaller> installer_ =
      std::make_shared<platform::FakeSelfInstaller>();
  // Atomic because one test runs install() on a second thread, which reads the clock there.
  std::atomic<std::int64_t> now_{k10am};
  updates::UpdateFacility facility_;
  int printed_ = 0;
};

TEST_F(UpdateTask, ChecksAtStartThenHourlyAfterTheLastCheck) {
  update_pass(fixture_.state(), facility_);
  EXPECT_EQ(source_->fetches, 1) << "the first pass checks";
  EXPECT_EQ(view().state, "current");
  EXPECT_EQ(view().checked_at, k10am);

  // The counts are running totals. A pass 3599 s after the first check does nothing, nor does one
  // with the clock set back by 60 s; exactly 3600 s is enough. That second check becomes the new
  // base, so the pass at 3615 is only 15 s past it and the total stays 2.
  const std::vector<std::pair<std::int64_t, int>> passes = {
      {k10am + 15, 1}, {k10am + 3599, 1}, {k10am - 60, 1}, {k10am + 3600, 2}, {k10am + 3615, 2}};
  for (const auto& [at, fetches] : passes) {
    now_ = at;
    update_pass(fixture_.state(), facility_);
    EXPECT_EQ(source_->fetches, fetches) << "pass at " << at - k10am;
  }
}

TEST_F(UpdateTask, InstallsByItselfOnceEveryJobIs15SecondsOld) {
  make_pending();
  add_job(k10am - 10, state::JobStatus::saved);  // printed already, but only 10 s ago
  update_pass(fixture_.state(), facility_);
  EXPECT_TRUE(installer_->installed().empty());
  EXPECT_EQ(source_->fetches, 0) << "no check while an update is pending";

  // At the pass below this job is 120 s old and the first one 70 s, both well over 15 s, so only
  // the queued status can hold the installation back.
  add_job(k10am - 60, state::JobStatus::queued);
  now_ = k10am + 60;
  update_pass(fixture_.state(), facility_);
  EXPECT_TRUE(installer_->installed().empty()) << "a queued job";

  {
    std::lock_guard lock(fixture_.state().main_lock);
    // The clock stays where it was, so the status alone decides that the next pass installs.
    fixture_.state().shared.jobs.back().status = state::JobStatus::saved;
  }
  update_pass(fixture_.state(), facility_);
  EXPECT_EQ(installer_->installed(), std::vector<std::string>{"new program"});
  EXPECT_EQ(installer_->versions(), std::vector<std::string>{"0.6.4"});
  // The fake returned, as a failed installation does: the task tries again only an hour later,
  // as often as it checks.
  EXPECT_EQ(view().state, "ready");
  // Seconds are counted from the failed attempt at k10am + 60, not from the last check.
  // installed() also records attempts that fail, so its size staying at 1 means that no new
  // attempt was made.
  for (const std::int64_t after : {15, 600, 3599}) {
    now_ = k10am + 60 + after;
    update_pass(fixture_.state(), facility_);
    EXPECT_EQ(installer_->installed().size(), 1u) << after << " s after the failure";
  }
  now_ = k10am + 60 + 3600;
  update_pass(fixture_.state(), facility_);
  EXPECT_EQ(installer_->installed().size(), 2u);
}

TEST_F(UpdateTask, WithAutomaticInstallationOffTheUpdateWaits) {
  // There are no jobs in this test, so the switch is the only thing that can stop the pass from
  // installing.
  ASSERT_TRUE(updates::set_auto_updates(updater(), false));
  make_pending();
  update_pass(fixture_.state(), facility_);
  EXPECT_TRUE(installer_->installed().empty());
  EXPECT_EQ(view().state, "ready");
  EXPECT_EQ(view().message, kReady);
}

TEST_F(UpdateTask, InstallRefusalsComeInOrder) {
  // Nothing is pending here, so both refusals apply at once and the text returned shows which one
  // is tested first.
  add_job(k10am, state::JobStatus::printing);
  EXPECT_EQ(install(),
            std::unexpected(std::string("Дождитесь завершения печати. Обновление уже загружено.")))
      << "a print comes first, also with nothing downloaded";
  {
    std::lock_guard lock(fixture_.state().main_lock);
    fixture_.state().shared.jobs.clear();
  }
  EXPECT_EQ(install(), std::unexpected(std::string("Нет загруженного обновления.")));
  // A refused installation leaves the view as it was.
  EXPECT_EQ(view().state, "idle");
}

TEST_F(UpdateTask, PrintsAreRefusedOnlyWhileTheInstallationRuns) {
  make_pending();
  installer_->set_failure("Отказано в доступе. (os error 5)");
  // The installer now stays inside its call until hold(false), which gives the checks below a
  // steady "installing" state to look at.
  installer_->hold(true);
  // The future's destructor waits for the thread. Leaving the test before hold(false), as a failed
  // ASSERT would, would therefore hang, so the checks in between are EXPECTs.
  auto running = std::async(std::launch::async, [&] { return install(); });
  // Without this wait the checks could run before the other thread has reached the installer and
  // still see "ready".
  installer_->wait_for_installs(1);
  EXPECT_EQ(view().state, "installing");
  EXPECT_EQ(view().message, "Устанавливаем обновление. Кавител откроется автоматически…");
  EXPECT_EQ(install(), std::unexpected(std::string("Обновление уже устанавливается.")));
  EXPECT_EQ(print(), std::unexpected(std::string(kUpdating)));

  installer_->hold(false);  // it returns: the new program did not start
  // get() also joins the thread, so the view read next is the final one.
  EXPECT_EQ(running.get(),
            std::unexpected(std::string("Не удалось запустить установку обновления.")));
  EXPECT_EQ(view().state, "ready");
  EXPECT_EQ(view().message,
            "Не удалось начать установку. Попробуйте ещё раз. Отказано в доступе. (os error 5)")
      << "the cause follows the sentence";
  EXPECT_TRUE(print()) << "admitted again";
  // Still one: the second install(), refused while the first was running, never reached the
  // installer.
  EXPECT_EQ(installer_->installed().size(), 1u);
  {
    std::lock_guard lock(updater().lock);
    EXPECT_TRUE(updater().pending) << "the update stays for the next attempt";
  }

  // A failure without the system's description: the sentence alone.
  {
    std::lock_guard lock(fixture_.state().main_lock);
    // The print admitted above would otherwise make install() refuse because of the unfinished
    // job. The pending update is still there from the first attempt, so make_pending() is not
    // needed again.
    fixture_.state().shared.jobs.clear();
  }
  installer_->set_failure("");
  EXPECT_EQ(install(), std::unexpected(std::string("Не удалось запустить установку обновления.")));
  EXPECT_EQ(view().message, "Не удалось начать установку. Попробуйте ещё раз.");
}

}  // namespace
}  // namespace app
