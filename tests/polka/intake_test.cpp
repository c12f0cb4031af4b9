// Readings of the shelf page taken into the shelf state, at times the test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "polka/shelf.h"
#include "polka/watcher.h"
#include "support/testing.h"

namespace {

using polka::Item;
using polka::Observation;
using polka::PageSnapshot;

// The refusal test compares this whole sentence, so each kind of bad snapshot must give the same
// text and not name the field at fault.
const char kBad[] = "Некорректные данные Ozon Полки.";
const std::string kPvz = "ПВЗ Лесная 5";
constexpr std::int64_t kStart = 1'800'000'000;

// The defaults make a row that becomes an order: a status that is not done, a name, and a numbered
// Ozon shelf. Tests override one part at a time to see which one matters.
Item waiting(std::string id, std::optional<std::int64_t> remaining = std::nullopt,
             std::string shelf = "Ozon Полка-3") {
  return {std::move(id), "Не выполнено", "Мяч детский", std::move(shelf), remaining};
}

// The same row with the finished status and no time left, so a test can close an order by
// repeating its id.
Item done(std::string id) {
  return {std::move(id), "Выполнено", "Мяч детский", "Ozon Полка-3", std::nullopt};
}

// Builds a complete page: total and pending counts both equal the number of items, and no row is
// incomplete. That completeness lets a page show that an order is missing, so tests of partial
// pages change the counts afterwards. Done rows are counted as pending too.
PageSnapshot page(std::vector<Item> items, std::string pvz = kPvz) {
  const std::uint64_t rows = items.size();
  return {true, std::move(pvz), rows, rows, 0, "", std::move(items)};
}

// Observations are stored under a JSON array of pickup point and order id, for example ["ПВЗ
// Лесная 5","A"], so one id at two pickup points makes two entries. Nothing is escaped here, so
// the ids and names given must hold no quotes or backslashes.
std::string key(std::string_view id, const std::string& pvz = kPvz) {
  return "[\"" + pvz + "\",\"" + std::string(id) + "\"]";
}

class Intake : public testing::Test {
 protected:
  // Each test gets its own folder. `dir` is declared before `shelf`, so it is built first and
  // destroyed last.
  Intake() { shelf.data_dir = dir.path(); }

  // The time is an argument, so tests step over seconds or hours without waiting.
  std::expected<void, std::string> take(const PageSnapshot& snapshot, std::int64_t now) {
    return polka::handle_polka_snapshot(shelf, snapshot, now);
  }
  // Uses the map's at(), which throws on a missing key, so a lookup cannot insert an empty
  // observation and hide a lost order. It looks at the default pickup point alone.
  const Observation& at(std::string_view id) { return shelf.saved.observations.at(key(id)); }
  std::filesystem::path state_file() const { return dir / "polka-state.json"; }

  kvtest::TempDir dir;
  polka::Shelf shelf;
};

// Each snapshot breaks one rule of an otherwise acceptable page. Several sit one past a limit that
// the next test accepts: 501 items, 100001 rows, a diagnostic of 1501 characters, 604801 seconds,
// an id of 701.
TEST_F(Intake, RefusedSnapshotsChangeNothing) {
  auto with = [](Item item) { return page({std::move(item)}); };
  Item tab = waiting("A");
  tab.name = "Мяч\tдетский";
  // The status is compared with its case: the lower-case form of the finished status is refused,
  // not taken as done.
  Item lower = waiting("A");
  lower.status = "выполнено";
  // A space and a no-break space: an id made of Unicode blanks counts as empty.
  Item blank_id = waiting(" \u00a0");
  // The prefix has 11 characters, so 70 digits bring the shelf name to 81.
  Item long_shelf = waiting("A", std::nullopt, "Ozon Полка-" + std::string(70, '1'));
  PageSnapshot too_many = page(std::vector<Item>(501, waiting("A")));
  // One pending row on a page of no rows: the counts contradict each other.
  PageSnapshot pending = page({});
  pending.pending_rows = 1;
  PageSnapshot rows = page({});
  rows.total_rows = 100001;
  PageSnapshot diagnostic = page({});
  diagnostic.diagnostic = std::string(1501, 'x');
  // The letter takes two bytes in UTF-8, so it is appended in a loop, not by the fill constructor.
  // The result is 81 characters in 162 bytes; the next test accepts 80 characters in 160 bytes, so
  // the limit counts characters.
  std::string long_pvz;
  for (int i = 0; i < 81; ++i) long_pvz += "П";
  const PageSnapshot refused[] = {
      too_many,
      pending,
      rows,
      diagnostic,
      page({}, long_pvz),
      with(waiting("A", 604801)),
      with(waiting("A", -1)),
      with(lower),
      with(tab),
      with(blank_id),
      with(waiting(std::string(701, 'a'))),
      with(long_shelf),
  };
  // The state starts with a time and a queued alert so that a wrong reset shows as well as a wrong
  // addition. An accepted page without orders would drop this alert.
  shelf.saved.last_checked = 7;
  shelf.voice_queue.push_back({.id = "p", .title = "Новый товар"});
  const polka::Saved before = shelf.saved;
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    // The trace gives the index in the array: 0 is `too_many`, 7 is `lower`, 11 is `long_shelf`.
    SCOPED_TRACE(i);
    EXPECT_EQ(take(refused[i], 1000), std::unexpected(std::string(kBad)));
    EXPECT_EQ(shelf.saved, before);
    EXPECT_EQ(shelf.voice_queue.size(), 1u);
    // A refusal comes before any write, so not even an unchanged state reaches the disk.
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }
}

TEST_F(Intake, LimitsThemselvesAreAccepted) {
  Item item = waiting(std::string(700, 'a'), 604800);
  // 300 letters of two bytes each, 600 bytes in all, still pass.
  item.name.clear();
  for (int i = 0; i < 300; ++i) item.name += "Ж";
  // All 500 rows carry the same id and so share one key, which is why a single observation is
  // expected below.
  PageSnapshot snapshot = page(std::vector<Item>(500, item));
  snapshot.diagnostic = std::string(1500, 'x');
  snapshot.total_rows = 100000;
  snapshot.pvz.clear();
  for (int i = 0; i < 80; ++i) snapshot.pvz += "П";
  ASSERT_TRUE(take(snapshot, 1000));
  EXPECT_EQ(shelf.saved.observations.size(), 1u);
  EXPECT_EQ(shelf.saved.last_checked, 1000);
}

TEST_F(Intake, PagesNotReadyKeepTheObservations) {
  ASSERT_TRUE(take(page({waiting("A")}), 100));
  // The page says it is ready, but its pickup point is blank. It is treated as not ready: B is not
  // taken, `last_ready` stays at 100 and just `last_checked` moves to 200.
  PageSnapshot blank_pvz = page({waiting("B")}, "  ");
  ASSERT_TRUE(take(blank_pvz, 200));
  EXPECT_EQ(shelf.saved.last_ready, 100);
  EXPECT_EQ(shelf.saved.last_checked, 200);
  EXPECT_EQ(shelf.saved.pvz, kPvz);
  // This page brought no diagnostic of its own, so a standard sentence is stored. The next page
  // has one, and that text is kept instead.
  EXPECT_EQ(shelf.saved.diagnostic, "Войдите в Турбо ПВЗ и откройте Ozon Полку.");
  EXPECT_EQ(shelf.saved.observations.size(), 1u);

  PageSnapshot not_ready = page({});
  not_ready.ready = false;
  not_ready.diagnostic = "Таблица не найдена";
  ASSERT_TRUE(take(not_ready, 300));
  EXPECT_EQ(shelf.saved.diagnostic, "Таблица не найдена");

  // A ready page clears the diagnostic left by the earlier ones.
  ASSERT_TRUE(take(page({waiting("A")}), 400));
  EXPECT_EQ(shelf.saved.last_ready, 400);
  EXPECT_EQ(shelf.saved.diagnostic, "");
  // The file must equal the state in memory after the whole sequence, so no later reading may stay
  // unsaved.
  auto file = polka::read_polka_state(dir.path());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, shelf.saved);
}

TEST_F(Intake, OnlyWaitingRowsOnNumberedOzonShelvesBecomeOrders) {
  struct Case {
    std::string shelf;
    bool order;
  };
  // After the exact prefix "Ozon Полка-" there must be a number, and 0 counts as one. The prefix
  // is matched with its case, so "ozon Полка-5" is no order.
  const Case cases[] = {{"Ozon Полка-12", true},  {"Ozon Полка-0", true}, {"Ozon Полка-", false},
                        {"Ozon Полка-A1", false}, {"Полка-5", false},     {"", false},
                        {"ozon Полка-5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shelf);
    // Emptied for each case, or the order of an earlier one would still be there under the same
    // key.
    shelf.saved = {};
    // A row on another shelf is skipped, not refused: the reading succeeds and the order is simply
    // absent.
    ASSERT_TRUE(take(page({waiting("A", std::nullopt, c.shelf)}), 100));
    EXPECT_EQ(shelf.saved.observations.contains(key("A")), c.order);
  }
  shelf.saved = {};
  Item nameless = waiting("A");
  // A space and an ideographic space. A blank name leaves the row out, while a blank id refuses
  // the whole snapshot.
  nameless.name = " \u3000";
  ASSERT_TRUE(take(page({nameless}), 100));
  EXPECT_TRUE(shelf.saved.observations.empty());
}

TEST_F(Intake, NewOrderAndDeadlinesThatNeverMoveLater) {
  // The deadline is the reading's time plus the remaining seconds: 1000 + 600 = 1600. Later
  // readings may bring it forward but not put it off.
  ASSERT_TRUE(take(page({waiting("A", 600)}), 1000));
  // The whole record is compared, so the fields not named here must hold their defaults in a new
  // order.
  EXPECT_EQ(at("A"), (Observation{.item = waiting("A", 600),
                                  .pvz = kPvz,
                                  .detected_at = 1000,
                                  .last_seen = 1000,
                                  .expires_at = 1600,
                                  .active = true}));
  // Set by hand to show that reading the same order again does not wipe its alert time.
  shelf.saved.observations.at(key("A")).last_alert_at = 1001;
  // 1010 + 900 = 1910 is later than 1600, so the deadline stays, though the stored item takes the
  // new remaining time.
  ASSERT_TRUE(take(page({waiting("A", 900)}), 1010));
  EXPECT_EQ(at("A").expires_at, 1600);
  EXPECT_EQ(at("A").last_seen, 1010);
  EXPECT_EQ(at("A").last_alert_at, 1001);
  EXPECT_EQ(at("A").item.remaining_seconds, 900);
  // An unknown remaining time does not erase a known deadline.
  ASSERT_TRUE(take(page({waiting("A")}), 1020));
  EXPECT_EQ(at("A").expires_at, 1600);
  // 1030 + 60 = 1090 is earlier than 1600, so it replaces the deadline.
  ASSERT_TRUE(take(page({waiting("A", 60)}), 1030));
  EXPECT_EQ(at("A").expires_at, 1090);
  EXPECT_EQ(at("A").detected_at, 1000);
}

TEST_F(Intake, MissingOrdersLeaveAfterThirtySecondsOfCompletePages) {
  ASSERT_TRUE(take(page({waiting("A"), waiting("B")}), 100));
  // The same id at another pickup point is a separate order, and this page says nothing about A or
  // B of the first one.
  ASSERT_TRUE(take(page({waiting("B", std::nullopt, "Ozon Полка-4")}, "Другой ПВЗ"), 100));
  // A's count starts at the first complete page without it, here 110, not at the time it was last
  // seen.
  ASSERT_TRUE(take(page({waiting("B")}), 110));
  EXPECT_EQ(at("A").missing_since, 110);
  // A appears again, so the count goes back to 0 and the earlier ten seconds are lost.
  ASSERT_TRUE(take(page({waiting("A"), waiting("B")}), 120));
  EXPECT_EQ(at("A").missing_since, 0);
  // The new count starts at 130. At 159 it has run 29 s and A still waits; at 160 it reaches 30 s
  // and A is closed.
  ASSERT_TRUE(take(page({waiting("B")}), 130));
  ASSERT_TRUE(take(page({waiting("B")}), 159));
  EXPECT_TRUE(at("A").active);
  ASSERT_TRUE(take(page({waiting("B")}), 160));
  EXPECT_FALSE(at("A").active);
  // Closing a missing order does not count as seeing it: 120 is when its row was last on the page.
  EXPECT_EQ(at("A").last_seen, 120);
  // The other pickup point's order is not touched.
  EXPECT_TRUE(shelf.saved.observations.at(key("B", "Другой ПВЗ")).active);
  EXPECT_EQ(shelf.saved.observations.at(key("B", "Другой ПВЗ")).missing_since, 0);
}

// A forward clock jump leaves the page unread for longer than any poll; a backward one leaves
// times in the future. Either way the times stored before it start afresh.
TEST_F(Intake, AClockJumpRestartsDeadlinesAndMissingCounts) {
  // Both deadlines are 1000 + 3600 = 4600, and the next reading gives the same: 1010 + 3590.
  ASSERT_TRUE(take(page({waiting("A", 3600), waiting("B", 3600)}), 1000));
  ASSERT_TRUE(take(page({waiting("A", 3590), waiting("B", 3590)}), 1010));
  EXPECT_EQ(at("A").expires_at, 4600);
  // An hour ahead: the page's remaining time counts, known or not.
  ASSERT_TRUE(take(page({waiting("A", 3580), waiting("B")}), 1020 + 3600));
  EXPECT_EQ(at("A").expires_at, 1020 + 3600 + 3580);
  EXPECT_EQ(at("B").expires_at, std::nullopt);
  // Unread for exactly the freshness window (poll 30 s: 120 s): the earlier deadline holds.
  ASSERT_TRUE(take(page({waiting("A", 3580), waiting("B", 600)}), 1020 + 3600 + 120));
  EXPECT_EQ(at("A").expires_at, 1020 + 3600 + 3580);

  // B goes missing; then the clock goes two hours back: its 30 s are counted from then on.
  ASSERT_TRUE(take(page({waiting("A")}), 10000));
  EXPECT_EQ(at("B").missing_since, 10000);
  // The time is 2810, before B's count began. A gets 2810 + 1200 = 4010, and B's count restarts at
  // 2810, so it is 29 s old at 2839 and ends at 2840.
  ASSERT_TRUE(take(page({waiting("A", 1200)}), 10010 - 7200));
  EXPECT_EQ(at("A").expires_at, 10010 - 7200 + 1200);
  EXPECT_EQ(at("B").missing_since, 10010 - 7200);
  ASSERT_TRUE(take(page({waiting("A")}), 10039 - 7200));
  EXPECT_TRUE(at("B").active);
  ASSERT_TRUE(take(page({waiting("A")}), 10040 - 7200));
  EXPECT_FALSE(at("B").active);
}

// An order may be called missing only when the page shows all its pending rows. Each of the three
// pages leaves room for A to be there unseen.
TEST_F(Intake, IncompletePagesMarkNothingMissing) {
  ASSERT_TRUE(take(page({waiting("A"), waiting("B")}), 100));
  PageSnapshot incomplete = page({waiting("B")});
  incomplete.incomplete_rows = 1;
  // Two rows but one distinct id: the second row may stand in A's place.
  PageSnapshot repeated = page({waiting("B"), waiting("B")});
  // Two pending rows are announced and one is given, so the other may be A.
  PageSnapshot short_page = page({waiting("B")});
  short_page.total_rows = 2;
  short_page.pending_rows = 2;
  for (const PageSnapshot& snapshot : {incomplete, repeated, short_page}) {
    ASSERT_TRUE(take(snapshot, 200));
    EXPECT_EQ(at("A").missing_since, 0);
    EXPECT_TRUE(at("A").active);
  }
}

TEST_F(Intake, DoneRowsFinishAndAReturningOrderIsNew) {
  ASSERT_TRUE(take(page({waiting("A", 600)}), 100));
  // An alert mark from the first wait; it must be gone when the order comes back.
  shelf.saved.observations.at(key("A")).last_alert_at = 100;
  // A done row closes A at once, without the thirty seconds, and counts as seeing it. Z was not
  // tracked, so its done row adds nothing.
  ASSERT_TRUE(take(page({done("A"), done("Z")}), 200));
  EXPECT_FALSE(at("A").active);
  EXPECT_EQ(at("A").last_seen, 200);
  EXPECT_FALSE(shelf.saved.observations.contains(key("Z")));
  // A closed order that waits again starts over: detected at 300, no alert sent, deadline 300 +
  // 300 = 600.
  ASSERT_TRUE(take(page({waiting("A", 300)}), 300));
  EXPECT_TRUE(at("A").active);
  EXPECT_EQ(at("A").detected_at, 300);
  EXPECT_EQ(at("A").last_alert_at, 0);
  EXPECT_EQ(at("A").expires_at, 600);
}

TEST_F(Intake, AnEmptyShelfDropsQueuedAlertsButNotAVoiceTest) {
  ASSERT_TRUE(take(page({waiting("A")}), 100));
  // The entries differ just in id and title, and the two voice tests are the ones that must
  // survive.
  shelf.voice_queue = {{.id = "1", .title = "Новый товар"},
                       {.id = "2", .title = "Проверка голоса"},
                       {.id = "3", .title = "Срочно"},
                       {.id = "4", .title = "Проверка голоса"}};
  // While an order waits the queue is left alone.
  ASSERT_TRUE(take(page({waiting("A")}), 110));
  EXPECT_EQ(shelf.voice_queue.size(), 4u);
  // With A done no order waits, so the alerts go and the voice tests stay in their order.
  ASSERT_TRUE(take(page({done("A")}), 120));
  ASSERT_EQ(shelf.voice_queue.size(), 2u);
  EXPECT_EQ(shelf.voice_queue[0].id, "2");
  EXPECT_EQ(shelf.voice_queue[1].id, "4");
}

TEST_F(Intake, ObservationsUnseenForSevenDaysAreForgottenActiveOrNot) {
  const std::int64_t now = 1'000'000;
  // The observations belong to another pickup point, so the empty page below cannot mark them
  // missing; age alone decides.
  auto seen_at = [](std::int64_t last_seen, bool active) {
    return Observation{
        .item = waiting("x"), .pvz = "Старый ПВЗ", .last_seen = last_seen, .active = active};
  };
  // 604800 s is seven days. An age of exactly that is forgotten and one second less is kept,
  // waiting or not. Subtracting LLONG_MIN from the current time would overflow, so the age must be
  // worked out without that; LLONG_MAX lies in the future and is kept.
  shelf.saved.observations = {
      {"old", seen_at(now - 604800, false)},       {"kept", seen_at(now - 604799, false)},
      {"old active", seen_at(now - 604800, true)}, {"kept active", seen_at(now - 604799, true)},
      {"min", seen_at(LLONG_MIN, true)},           {"max", seen_at(LLONG_MAX, false)}};
  ASSERT_TRUE(take(page({}), now));
  std::vector<std::string> left;
  for (const auto& [k, o] : shelf.saved.observations) left.push_back(k);
  // The expected names are in sorted order, so the comparison relies on the map being walked by
  // key.
  EXPECT_EQ(left, (std::vector<std::string>{"kept", "kept active", "max"}));
}

TEST(PrunePolkaEntries, KeepsTheTenThousandMostRecentlySeen) {
  polka::Saved saved;
  for (int i = 0; i < 10003; ++i) {
    // 7919 and 10003 share no factor, so the times are 100 to 10102, each once and out of step
    // with the keys. Three must go: 100, 101 and 102, which leaves 103 as the lowest.
    saved.observations[std::to_string(i)] = Observation{.last_seen = 100 + (i * 7919) % 10003};
  }
  // The index starts empty beside a filled map, and pruning must still find the oldest entries.
  polka::SeenIndex seen;
  polka::prune_polka_entries(saved, seen, 1000);
  ASSERT_EQ(saved.observations.size(), 10000u);
  for (const auto& [k, o] : saved.observations) EXPECT_GE(o.last_seen, 103) << k;
}

// Room runs out: finished orders go first, least recently seen first, even when seen later than
// every waiting one; a waiting order goes only when waiting ones alone overfill their room.
TEST(PrunePolkaEntries, FinishedOrdersGoBeforeAnyWaitingOne) {
  struct Case {
    const char* name;
    int waiting;
    int finished;
    std::size_t forgotten_finished;
    std::size_t forgotten_waiting;
  };
  // All orders together have room for 10,000, but waiting ones may fill up to 100,000. So 9999 + 3
  // loses two finished, 10001 + 3 loses the three finished and no waiting, and 100002 + 1 loses
  // its finished one and two waiting.
  const Case cases[] = {
      {"room for all", 9997, 3, 0, 0},
      {"two too many", 9999, 3, 2, 0},
      {"waiting ones alone past 10,000", 10001, 3, 3, 0},
      {"waiting ones past their room", 100002, 1, 1, 2},
  };
  const std::int64_t now = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    polka::Saved saved;
    // Waiting orders seen in the last hour, the first one longest ago; finished ones later.
    for (int i = 0; i < c.waiting; ++i) {
      // With 100,002 orders spread over 3600 seconds, w0 to w27 share the first second. The tie
      // must fall on w0 and w1, which are also first in key order.
      saved.observations["w" + std::to_string(i)] =
          Observation{.last_seen = now - 3600 + i * 3600 / c.waiting, .active = true};
    }
    for (int i = 0; i < c.finished; ++i) {
      saved.observations["f" + std::to_string(i)] = Observation{.last_seen = now - i};
    }
    polka::SeenIndex seen;
    const polka::Pruned pruned = polka::prune_polka_entries(saved, seen, now);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.forgotten_finished; ++i) {
      // A higher number was seen earlier, so with three finished and two forgotten these are f2
      // and f1.
      expected.push_back("f" + std::to_string(c.finished - 1 - i));
    }
    for (std::size_t i = 0; i < c.forgotten_waiting; ++i)
      expected.push_back("w" + std::to_string(i));
    std::vector<std::string> forgotten = pruned.keys;
    // The order in which forgotten keys are reported is not part of the check, so both lists are
    // sorted.
    std::ranges::sort(forgotten);
    std::ranges::sort(expected);
    EXPECT_EQ(forgotten, expected);
    EXPECT_EQ(pruned.waiting, c.forgotten_waiting);
    for (const std::string& key : expected) EXPECT_FALSE(saved.observations.contains(key)) << key;
    EXPECT_EQ(saved.observations.size(), c.waiting + c.finished - expected.size());
  }
}

// Order "a" waits while 10,000 other orders come in partial readings of 500: it stays tracked
// among them and gets its alerts when they are due.
TEST_F(Intake, AWaitingOrderOutlastsTenThousandNewOnes) {
  ASSERT_TRUE(take(page({waiting("a", 400)}), kStart));
  // Raised now so that the alert checked at the end is the urgent one and not the first notice of
  // order "a".
  ASSERT_TRUE(polka::raise_polka_alert(shelf, kStart));
  for (int reading = 0; reading < 20; ++reading) {
    std::vector<Item> items;
    for (int row = 0; row < 500; ++row) {
      // 20 readings of 500 rows give the ids n0 to n9999 without repeats.
      items.push_back(waiting("n" + std::to_string(reading * 500 + row), 3600));
    }
    PageSnapshot partial = page(std::move(items));
    // The page announces 10001 rows and gives 500, so it is incomplete and marks neither "a" nor
    // the earlier orders missing.
    partial.total_rows = partial.pending_rows = 10001;
    ASSERT_TRUE(take(partial, kStart + 1 + reading));
  }
  EXPECT_EQ(polka::polka_status(shelf).active_count, 10001u);
  EXPECT_TRUE(at("a").active);
  // Due 100 s after it was first seen: 300 s left.
  const auto alert = polka::raise_polka_alert(shelf, kStart + 100);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, "Срочно: Ozon Полка");
  // The text up to the first full stop holds the count, which covers all waiting orders and not
  // just "a".
  EXPECT_EQ(alert->message.substr(0, alert->message.find('.')), "Товаров: 10001");
  EXPECT_TRUE(at("a").urgent_sent);
  EXPECT_EQ(at("a").last_alert_at, kStart + 100);
  // The alert marks were changed by raising, not by a reading, so raising must save the state too.
  auto file = polka::read_polka_state(dir.path());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, shelf.saved);
}

// Past the waiting orders' room the least recently seen one is forgotten, and the shelf page
// says so until an order leaves.
TEST_F(Intake, AWaitingOrderForgottenForWantOfRoomIsSaidOnThePage) {
  // One item out of 100000 announced rows: the orders placed in the state by hand are not counted
  // as missing.
  auto partial = [](Item item) {
    PageSnapshot snapshot = page({std::move(item)});
    snapshot.total_rows = snapshot.pending_rows = 100000;
    return snapshot;
  };
  // Filled directly, since readings bring at most 500 rows. The first thousand share the earliest
  // second, and order 0, first among them by key, is the one expected to go.
  for (int i = 0; i < 99999; ++i) {
    const std::string id = std::to_string(i);
    shelf.saved.observations[key(id)] = Observation{
        .item = waiting(id), .pvz = kPvz, .last_seen = kStart + i / 1000, .active = true};
  }
  // This is order number 100,000: the room is full, but nothing has been forgotten yet.
  ASSERT_TRUE(take(partial(waiting("new")), kStart + 100));
  EXPECT_EQ(polka::polka_status(shelf).voice_error, "");
  ASSERT_TRUE(take(partial(waiting("newer")), kStart + 101));
  EXPECT_EQ(shelf.saved.observations.size(), 100000u);
  EXPECT_TRUE(at("newer").active);
  EXPECT_FALSE(shelf.saved.observations.contains(key("0")));
  const std::string said =
      "Ожидающих заказов на Ozon Полке стало больше 100 000: перестали отслеживаться те, что "
      "дольше всех не появлялись на странице (всего 1).";
  EXPECT_EQ(polka::polka_status(shelf).voice_error, said);
  // Still full: the sentence stays.
  ASSERT_TRUE(take(partial(waiting("newer")), kStart + 102));
  EXPECT_EQ(polka::polka_status(shelf).voice_error, said);
  // Finishing one order leaves 99,999 waiting, below the limit, and the sentence goes.
  ASSERT_TRUE(take(partial(done("newer")), kStart + 103));
  EXPECT_EQ(polka::polka_status(shelf).voice_error, "");
}

TEST_F(Intake, ExtremeTimesInTheStateFile) {
  // So close to the largest value that adding 600 would overflow; C's deadline must stop at
  // LLONG_MAX instead.
  const std::int64_t now = LLONG_MAX - 10;
  shelf.saved.observations = {{key("A"), Observation{.item = waiting("A"),
                                                     .pvz = kPvz,
                                                     .last_seen = now,
                                                     .expires_at = LLONG_MAX,
                                                     .active = true,
                                                     .missing_since = LLONG_MIN}},
                              {key("B"), Observation{.item = waiting("B"),
                                                     .pvz = kPvz,
                                                     .last_seen = now,
                                                     .expires_at = LLONG_MIN,
                                                     .active = true}}};
  ASSERT_TRUE(take(page({waiting("B", 600), waiting("C", 600)}), now));
  EXPECT_FALSE(at("A").active);  // missing since the earliest time there is
  // The earliest possible deadline is still the earlier one, so the reading does not replace it.
  EXPECT_EQ(at("B").expires_at, LLONG_MIN);
  EXPECT_EQ(at("C").expires_at, LLONG_MAX);

  // A missing count from the end of time started before the clock went back: it starts now.
  shelf.saved.observations.at(key("C")).missing_since = LLONG_MAX;
  ASSERT_TRUE(take(page({waiting("B")}), 1));
  EXPECT_TRUE(at("C").active);
  EXPECT_EQ(at("C").missing_since, 1);
}

TEST_F(Intake, AFailedWriteIsReportedAndTheChangeKept) {
  // A plain file stands where the data folder should be, so the state file cannot be created under
  // it.
  kvtest::write_file(dir / "not a folder", "x");
  shelf.data_dir = dir / "not a folder";
  auto taken = take(page({waiting("A")}), 100);
  ASSERT_FALSE(taken);
  EXPECT_FALSE(taken.error().empty());
  // Unlike a refused snapshot, a reading whose save fails stays in memory, and the caller gets the
  // error.
  EXPECT_TRUE(at("A").active);
  EXPECT_EQ(shelf.saved.last_checked, 100);
}

}  // namespace
