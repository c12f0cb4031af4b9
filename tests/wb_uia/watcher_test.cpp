// The window watcher over a fake window, a fake clock and the real job admission.
#include <gtest/gtest.h>

#include <limits>

#include "platform/fake/window_tree.h"
#include "platform/random.h"
#include "support/testing.h"
#include "wb_uia/watcher.h"

namespace wb_uia {
namespace {

using namespace std::chrono_literals;

// The watcher's clock stands still at this second, so the ages of jobs in the tests are exact.
constexpr std::int64_t kNow = 1'800'000'000;

// Drives the watcher one cycle at a time on the test's own thread. The window is whatever show()
// last set, time never passes, and each pause is recorded as text instead of being waited out.
// Tests then look at the queued jobs, the status line and the recorded pauses.
class WindowWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // A new data folder, window and watcher.
  void start() {
    dir_ = std::make_unique<kvtest::TempDir>();
    tree_ = std::make_shared<platform::FakeWindowTree>();
    pauses_.clear();
    auto loaded = state::load_app_state(dir_->path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = *loaded;
    change_settings([](state::Settings& s) {
      s.wb_enabled = true;
      s.wb_source = state::WbSource::window;
      s.printer = "Zebra";
    });
    tree_->processes[41] = "wb_pvz.exe";
    show_waiting();
    // "sleep" and "wait" are recorded under different words, so a test can tell a plain pause from
    // one that a window change could cut short.
    watcher_.emplace(
        *state_, tree_,
        WatcherClock{.now = [] { return kNow; },
                     .sleep =
                         [this](std::chrono::milliseconds pause) {
                           pauses_.push_back("sleep " + std::to_string(pause.count()));
                         },
                     .wait =
                         [this](ChangeSignal&, std::chrono::milliseconds timeout) {
                           pauses_.push_back("wait " + std::to_string(timeout.count()));
                         }});
  }

  // The change runs with main_lock held, so it should touch only the settings it is given and not
  // call the helpers below, which take the same lock.
  void change_settings(const std::function<void(state::Settings&)>& change) {
    std::lock_guard lock(state_->main_lock);
    change(state_->shared.settings);
  }

  // Replaces the whole window list, so there is one window at a time. The image name is registered
  // for the given pid, which lets a test move to a new process by passing another number.
  void show(std::vector<platform::FakeNode> children, std::uint32_t pid = 41) {
    tree_->windows = {{.type = "window",
                       .window_class = "FLUTTER_RUNNER_WIN32_WINDOW",
                       .pid = pid,
                       .children = std::move(children)}};
    tree_->processes[pid] = "wb_pvz.exe";
  }
  void show_waiting(std::uint32_t pid = 41) { show({}, pid); }
  // A card is a group whose name holds the cell on its second line, with the barcode as a text
  // inside it.
  void show_card(std::string cell, std::string barcode, std::uint32_t pid = 41) {
    show({{.type = "group",
           .name = "Ячейка\n" + cell,
           .children = {{.type = "text", .name = std::move(barcode)}}}},
         pid);
  }

  // Runs cycles, each seeing the window as `show` leaves it.
  void cycles(int count) {
    for (int i = 0; i < count; ++i) watcher_->run_cycle();
  }

  // Returns a copy, so the caller can examine the jobs after the lock is released.
  std::vector<state::Job> jobs() {
    std::lock_guard lock(state_->main_lock);
    return state_->shared.jobs;
  }
  // Each job as "cell barcode" in queue order, so one comparison checks content, order and the
  // absence of repeats.
  std::vector<std::string> printed() {
    std::vector<std::string> cards;
    for (const state::Job& job : jobs())
      cards.push_back(job.request.value + " " + job.request.code);
    return cards;
  }
  std::string status() {
    std::lock_guard lock(state_->main_lock);
    return state_->shared.wb_status;
  }
  // Puts the job straight into the list, past the admission checks, so a test can choose any
  // source, date or test output.
  void add_job(std::string value, std::string code, std::string source, std::int64_t created_at,
               std::optional<std::string> test_output = std::nullopt) {
    std::lock_guard lock(state_->main_lock);
    state_->shared.jobs.push_back(
        {.request = {.id = platform::uuid_v4(), .value = value, .code = code, .source = source},
         .created_at = created_at,
         .test_output = std::move(test_output)});
  }

  std::unique_ptr<kvtest::TempDir> dir_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<platform::FakeWindowTree> tree_;
  std::vector<std::string> pauses_;
  // Declared last and so destroyed first, while the state, the tree and the pause list that it
  // uses still exist.
  std::optional<WindowWatcher> watcher_;
};

// A card already on screen at the start may have been dealt with before, so it is passed over. A
// reading without a card arms the watcher, and after that a card is printed on its second equal
// reading.
TEST_F(WindowWatcherTest, TheCardOpenAtStartIsPassedOverAndTheNextPrintedOnce) {
  show_card("12", "4601234567890");
  cycles(3);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(status(), "Включена · Карточка приёмки распознана");
  show_waiting();
  // This one cycle without a card is what arms the watcher; without it the next card would be
  // passed over as well.
  cycles(1);
  EXPECT_EQ(status(), "Включена · WB найден · откройте приёмку и отсканируйте товар");
  show_card("7-3", "2000000000017");
  cycles(2);
  EXPECT_EQ(status(), "Включена · Этикетка передана на печать");
  cycles(3);  // it stays on screen
  ASSERT_EQ(jobs().size(), 1u);
  const state::Job job = jobs().front();
  EXPECT_EQ(job.request.value, "7-3");
  EXPECT_EQ(job.request.code, "2000000000017");
  EXPECT_EQ(job.request.source, "wb");
  EXPECT_EQ(job.request.copies, 1u);
  EXPECT_EQ(job.request.profile, state::ProfileKind::wb);
  EXPECT_EQ(job.request.id.size(), 36u);
  // Another card, then the first again: the first is remembered.
  show_card("8", "2000000000024");
  // No empty window is needed between two cards: once armed, the watcher takes a different card
  // directly.
  cycles(2);
  show_card("7-3", "2000000000017");
  cycles(2);
  EXPECT_EQ(printed(), (std::vector<std::string>{"7-3 2000000000017", "8 2000000000024"}));
}

TEST_F(WindowWatcherTest, OnlyACardReadTwiceInARowIsPrinted) {
  // Arms the watcher on the empty window, so that the only thing keeping the cards below from
  // printing is the missing second reading.
  cycles(1);
  show_card("1", "2000000000017");
  cycles(1);
  show_card("2", "2000000000024");
  cycles(1);
  show_waiting();
  cycles(1);
  EXPECT_TRUE(jobs().empty());
  // The waits: 100 ms, 40 ms while a card awaits its second reading.
  EXPECT_EQ(pauses_, (std::vector<std::string>{"wait 100", "wait 40", "wait 40", "wait 100"}));
  // Card 2 now gets its two equal readings in a row. Card 1 never did, so it does not appear.
  show_card("2", "2000000000024");
  cycles(2);
  EXPECT_EQ(printed(), (std::vector<std::string>{"2 2000000000024"}));
}

// The watcher was armed on process 41. A card first seen in process 43 is treated like one open at
// the start, until that process too has shown a window without a card.
TEST_F(WindowWatcherTest, ANewProcessDisarmsTheWatcher) {
  cycles(1);
  show_card("1", "2000000000017", 43);
  cycles(2);
  EXPECT_TRUE(jobs().empty());
  show_waiting(43);
  cycles(1);
  show_card("2", "2000000000024", 43);
  cycles(2);
  EXPECT_EQ(printed(), (std::vector<std::string>{"2 2000000000024"}));
}

// A card read while automatic printing is off counts as dealt with. Turning printing on again with
// the same card still on screen must not release it.
TEST_F(WindowWatcherTest, CardsSeenWhilePrintingIsPausedAreNeverPrinted) {
  change_settings([](state::Settings& s) { s.auto_print = false; });
  cycles(1);
  show_card("1", "2000000000017");
  cycles(2);
  EXPECT_EQ(status(), "Включена · Общая автопечать на паузе");
  change_settings([](state::Settings& s) { s.auto_print = true; });
  cycles(2);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(status(), "Включена · Карточка приёмки распознана");
}

// A refusal by the job admission must not mark the card as printed. Three cycles are refused here,
// and the card is still queued, once, when a printer has been set.
TEST_F(WindowWatcherTest, ARefusedCardIsQueuedOnceAPrinterIsChosen) {
  change_settings([](state::Settings& s) { s.printer.clear(); });
  cycles(1);
  show_card("1", "2000000000017");
  cycles(3);
  EXPECT_EQ(status(), "Включена · Печать WB: Сначала выберите принтер в приложении Кавител.");
  EXPECT_TRUE(jobs().empty());
  change_settings([](state::Settings& s) { s.printer = "Zebra"; });
  cycles(2);
  EXPECT_EQ(printed(), (std::vector<std::string>{"1 2000000000017"}));
}

TEST_F(WindowWatcherTest, WildberriesJobsOfTheLastDayCountAsPrinted) {
  struct Case {
    std::string source;
    std::int64_t created_at;
    bool printed;
  };
  // The edge is exactly one day: 86'399 seconds old still counts as printed, 86'400 does not. For
  // the smallest 64-bit date, a plain subtraction from now would go past the largest value the
  // type can hold.
  const Case cases[] = {
      {"wb", kNow - 23 * 3600, false},
      {"wb", kNow - 86'399, false},
      {"wb", kNow - 86'400, true},
      {"wb", kNow - 25 * 3600, true},
      {"ozon", kNow - 60, true},
      {"wb", kNow + 3600, false},  // dated later than now
      // Dates from a damaged file: no overflow, the far past is old, the far future counts.
      {"wb", std::numeric_limits<std::int64_t>::min(), true},
      {"wb", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    start();
    // The earlier job must be in the list before the first cycle, as it would be after a restart
    // of the program.
    add_job("5", "2000000000017", c.source, c.created_at);
    cycles(1);
    show_card("5", "2000000000017");
    cycles(2);
    // The earlier job is itself in the list, so 2 means that the card was printed again and 1 that
    // it was held back.
    EXPECT_EQ(jobs().size(), c.printed ? 2u : 1u) << c.source << " " << c.created_at;
  }
}

// With the database as source, or with the feature off, a card on screen must change nothing: the
// window is not watched, the status is not touched, and each cycle is a plain 400 ms sleep.
TEST_F(WindowWatcherTest, OtherSourcesOnlySleep) {
  for (auto change : std::vector<std::function<void(state::Settings&)>>{
           [](state::Settings& s) { s.wb_source = state::WbSource::database; },
           [](state::Settings& s) { s.wb_enabled = false; }}) {
    start();
    change_settings(change);
    show_card("1", "2000000000017");
    cycles(3);
    EXPECT_EQ(pauses_, (std::vector<std::string>{"sleep 400", "sleep 400", "sleep 400"}));
    EXPECT_EQ(status(), "Не подключён");
    EXPECT_TRUE(tree_->watch_calls.empty());
  }
}

// The failed cycle sleeps for two seconds instead of waiting for a change, and the next cycle
// tries to open the session again by itself.
TEST_F(WindowWatcherTest, ASessionThatCannotBeMadeIsTriedAgainAfterTwoSeconds) {
  tree_->failures["open_session"] = {0x8001010E, "Неверный поток."};
  cycles(1);
  EXPECT_EQ(status(), "Включена · Не удалось прочитать окно WB: Неверный поток. (0x8001010E)");
  tree_->failures.clear();
  cycles(1);
  EXPECT_EQ(pauses_, (std::vector<std::string>{"sleep 2000", "wait 100"}));
  EXPECT_EQ(status(), "Включена · WB найден · откройте приёмку и отсканируйте товар");
}

// While the check has a child process, only that process's window matters, even with another class
// and no known image name. A card in it goes as far as the job admission, whose refusal shows in
// the status.
TEST_F(WindowWatcherTest, DuringTheOfflineCheckItsWindowIsReadAndNothingQueued) {
  {
    std::lock_guard lock(state_->offline_check.lock);
    state_->offline_check.child_pid = 77;
  }
  // The check's own window, found by its process alone.
  tree_->windows = {{.type = "window", .window_class = "Other", .pid = 77}};
  // This job has a test output, and its cell and barcode are the ones shown at the end of the
  // test.
  add_job("3", "2000000000031", "manual", kNow, "out.png");
  // The window has no card yet, which arms the watcher for process 77.
  cycles(1);
  tree_->windows[0].children = {{.type = "group",
                                 .name = "Ячейка\n4",
                                 .children = {{.type = "text", .name = "2000000000048"}}}};
  cycles(2);
  EXPECT_EQ(status(), "Офлайн-проверка · Печать WB: Офлайн-проверка не запущена.");
  // A card its jobs printed is not offered.
  tree_->windows[0].children[0].name = "Ячейка\n3";
  // Cell and barcode together make the key, so both are changed to match the job added above.
  tree_->windows[0].children[0].children[0].name = "2000000000031";
  cycles(2);
  EXPECT_EQ(status(), "Офлайн-проверка · Карточка приёмки распознана");
  EXPECT_EQ(jobs().size(), 1u);
}

// The loop adds 10'001 different keys, 0 to 10'000, which is one too many: "0", the oldest, is
// dropped and "1" stays. The set and the order list must shrink together.
TEST(CardTracker, RemembersTheLastTenThousandKeys) {
  CardTracker tracker;
  for (int i = 0; i <= 10'000; ++i) tracker.remember_card({std::to_string(i), "1"});
  tracker.remember_card({"5", "1"});  // already known: no change
  EXPECT_EQ(tracker.seen.size(), 10'000u);
  EXPECT_EQ(tracker.order.size(), 10'000u);
  EXPECT_FALSE(tracker.seen.contains({"0", "1"}));
  EXPECT_TRUE(tracker.seen.contains({"1", "1"}));
  // Adding "5" again did not move it to the end, so the age of a key is counted from when it was
  // first remembered.
  EXPECT_EQ(tracker.order.back(), (CardKey{"10000", "1"}));
}

}  // namespace
}  // namespace wb_uia
