// The shelf watcher's alerts, at times the test chooses, with a voice that records.
#include <gtest/gtest.h>

#include <limits>

#include "polka/times.h"
#include "watcher_fixture.h"

namespace kvtest {
namespace {

// Drives the shelf's alert logic second by second and compares the title, speech and message it
// produces with fixed Russian texts. Most tests put orders into the saved state and run one pass
// at a chosen time, either directly on the shelf or as a full pass that also saves and voices. An
// alert depends on three things kept between passes: how fresh the page data is, how much time an
// order has left, and when it was last alerted. A test that moves time forward therefore also has
// to move the last-seen and last-ready times, or the pass falls silent because the data is stale.
const std::string kNew = "Новый товар на Ozon Полке. Подготовьте его к отправке.";
const std::string kReminder =
    "Напоминаю. Товар на Ozon Полке ещё не обработан. Подготовьте его к отправке.";
const std::string kExpired =
    "Срочно проверьте Ozon Полку. Срок обработки товара истёк. Подготовьте товар к отправке.";

// The caller passes the number with its noun already in the right Russian form, such as "4 минуты"
// or "5 минут", because the ending changes with the number.
std::string time_left(const std::string& minutes) {
  return "Внимание. Товар на Ozon Полке ещё не обработан. Осталось " + minutes +
         ". Подготовьте товар к отправке, чтобы избежать просрочки.";
}

// The title of the alert a pass at `now` raised, if it raised one.
std::optional<std::string> title_at(polka::Shelf& shelf, std::int64_t now) {
  // A copy is taken because the pass overwrites the stored alert. Comparing old with new tells a
  // silent pass from one that raised something, even when an earlier alert is still stored.
  const auto before = shelf.saved.latest_alert;
  polka::raise_polka_alert(shelf, now);
  if (shelf.saved.latest_alert == before) return std::nullopt;
  return shelf.saved.latest_alert->title;
}

using Watcher = ShelfWatch;

// Two limits meet here: 900 s since the last alert makes an order due again, and 300 s or less
// left makes it urgent. An order that turns urgent does not wait for the 900 s, but it gets this
// early alert once. With 300 s left and 899 s elapsed it is due if no urgent alert was sent, and
// silent if one was.
TEST_F(Watcher, RuleTableAtItsBoundaries) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> remaining;
    std::int64_t elapsed;  // since the last alert; 0 = never alerted
    bool urgent_sent;
    std::optional<std::string> title;
  };
  const std::string fresh = "Новый товар на Ozon Полке", reminder = "Напоминание об Ozon Полке",
                    urgent = "Срочно: Ozon Полка";
  const Case cases[] = {
      {"no deadline, never alerted", std::nullopt, 0, false, fresh},
      {"no deadline, 900 s after", std::nullopt, 900, false, reminder},
      {"no deadline, 899 s after", std::nullopt, 899, false, std::nullopt},
      {"301 s left, never alerted", 301, 0, false, fresh},
      {"300 s left, never alerted", 300, 0, false, urgent},
      {"301 s left, 900 s after", 301, 900, false, reminder},
      {"300 s left, 900 s after", 300, 900, false, urgent},
      {"300 s left, 900 s after an urgent one", 300, 900, true, urgent},
      {"301 s left, 899 s after", 301, 899, false, std::nullopt},
      {"300 s left, 899 s after", 300, 899, false, urgent},
      {"300 s left, 899 s after an urgent one", 300, 899, true, std::nullopt},
  };
  const std::int64_t at = kStart + 1000;
  // The page counts as read at the very second of the pass, so staleness cannot be what silences a
  // case.
  shelf.saved.last_ready = at;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shelf.saved.observations.clear();
    polka::Observation& o = order("A", c.remaining);
    o.last_seen = at;
    // The deadline is counted from the time of the pass, so 301 in the table means 301 s left at
    // `at`, one second outside the urgent range.
    if (c.remaining) o.expires_at = at + *c.remaining;
    o.last_alert_at = c.elapsed == 0 ? 0 : at - c.elapsed;
    o.urgent_sent = c.urgent_sent;
    // This has to be a copy, since the pass changes the stored order that `o` refers to.
    const polka::Observation before = o;

    EXPECT_EQ(title_at(shelf, at), c.title);
    const polka::Observation& after = shelf.saved.observations.begin()->second;
    // A silent pass must leave the time of the last alert alone. If it were stamped each time, the
    // 900 s would start over with every pass and no reminder would come.
    EXPECT_EQ(after.last_alert_at, c.title ? at : before.last_alert_at);
    // The urgent mark is set by an urgent alert and survives later passes; a new-order alert or a
    // reminder does not set it.
    EXPECT_EQ(after.urgent_sent, before.urgent_sent || c.title == urgent);
  }
}

TEST_F(Watcher, OnlyFreshDataOfWaitingOrdersRaisesAlerts) {
  // Poll every 60 s: the page data is fresh for 210 s.
  order("A", std::nullopt);
  // The silent check comes first. Had the alert at 210 s been raised before it, the order would be
  // in its quiet 900 s and silence at 211 s would prove nothing.
  EXPECT_EQ(title_at(shelf, kStart + 211), std::nullopt);
  EXPECT_TRUE(title_at(shelf, kStart + 210));

  shelf.saved.observations.clear();
  shelf.saved.last_ready = kStart + 1000;
  // All three orders are 10 s overdue and would alert if they counted. Each is held back by one
  // thing: data 211 s old, being missing from the page, or no longer being active.
  order("stale", -10).last_seen = kStart + 1000 - 211;
  order("missing", -10).missing_since = kStart + 990;
  order("finished", -10).active = false;
  EXPECT_EQ(title_at(shelf, kStart + 1000), std::nullopt);
  // One second fresher, the same order raises the overdue alert, so its age was what held it back.
  order("stale", -10).last_seen = kStart + 1000 - 210;
  EXPECT_EQ(title_at(shelf, kStart + 1000), "Срок обработки истёк");

  shelf.saved.observations.clear();
  order("B", std::nullopt);
  shelf.config.enabled = false;
  EXPECT_EQ(title_at(shelf, kStart), std::nullopt);
  shelf.config.enabled = true;
  shelf.saved.last_ready = 0;
  EXPECT_EQ(title_at(shelf, kStart), std::nullopt);
  // Subtracting this value from a current time does not fit in 64 bits. The age has to come out as
  // very old, not wrap round to something that looks fresh.
  shelf.saved.last_ready = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(title_at(shelf, kStart), std::nullopt);
}

// Minutes are rounded up: 241 s is spoken as five and 240 s as four. The pairs sit on both sides
// of each step and cover the three Russian noun forms.
TEST_F(Watcher, UrgentSpeechGivesTheMinutesLeft) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {300, "5 минут"},  {299, "5 минут"},  {241, "5 минут"}, {240, "4 минуты"}, {200, "4 минуты"},
      {121, "3 минуты"}, {120, "2 минуты"}, {61, "2 минуты"}, {60, "1 минута"},  {1, "1 минута"},
  };
  for (const auto& [remaining, minutes] : cases) {
    SCOPED_TRACE(remaining);
    // Without this, the order would carry the urgent mark from the previous case and the next pass
    // would stay silent.
    shelf.saved.observations.clear();
    order("A", remaining);
    polka::raise_polka_alert(shelf, kStart);
    const polka::Alert& alert = *shelf.saved.latest_alert;
    EXPECT_EQ(alert.title, "Срочно: Ozon Полка");
    EXPECT_EQ(alert.speech, time_left(minutes));
    // The message shown is the spoken text with the number of orders in front; the speech itself
    // leaves the count out.
    EXPECT_EQ(alert.message, "Товаров: 1. " + time_left(minutes));
    EXPECT_TRUE(alert.urgent);
  }
}

// Orders due in the same pass share one alert. The most pressing one picks the title and text,
// while the count covers them all: 2400 s and 200 s left give an urgent alert for two orders, with
// 200 s rounded up to four minutes. Zero seconds left already counts as overdue.
TEST_F(Watcher, OnePassOneAlertForEveryOrderDue) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> remaining;
    std::string title;
    std::string message;
    bool urgent;
  };
  const Case cases[] = {
      {"three new",
       {2400, 2400, std::nullopt},
       "Новый товар на Ozon Полке",
       "Товаров: 3. " + kNew,
       false},
      {"new with urgent",
       {2400, 200},
       "Срочно: Ozon Полка",
       "Товаров: 2. " + time_left("4 минуты"),
       true},
      {"overdue with 120 s", {0, 120}, "Срок обработки истёк", "Товаров: 2. " + kExpired, true},
      {"far overdue",
       {std::numeric_limits<std::int64_t>::min() / 2},
       "Срок обработки истёк",
       "Товаров: 1. " + kExpired,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shelf.saved.observations.clear();
    for (std::size_t i = 0; i < c.remaining.size(); ++i) order(std::to_string(i), c.remaining[i]);
    auto voiced = polka::raise_polka_alert(shelf, kStart);
    ASSERT_TRUE(voiced);
    EXPECT_EQ(voiced, shelf.saved.latest_alert);
    EXPECT_EQ(voiced->title, c.title);
    EXPECT_EQ(voiced->message, c.message);
    EXPECT_EQ(voiced->urgent, c.urgent);
    EXPECT_EQ(voiced->at, kStart);
    EXPECT_EQ(voiced->id.size(), 36u);
  }
  // The far overdue order of the last case is still stored. It was alerted a second ago, so being
  // overdue does not make it repeat before its 900 s are up.
  EXPECT_FALSE(polka::raise_polka_alert(shelf, kStart + 1));
}

TEST_F(Watcher, TimesAtTheEndsOfTheRangeSaturate) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  polka::Observation& overdue = order("overdue", 0);
  // Time left is the deadline minus now, which would overflow here and could wrap to a huge
  // positive number. It has to stay at the low end, so that the order reads as overdue.
  overdue.expires_at = kMin;
  overdue.last_alert_at = kMin;
  order("far", 0).expires_at = kMax;
  // A last-seen time ahead of the clock does not count as fresh, so this order is left out and the
  // message below says two orders, not three.
  order("seen in the future", std::nullopt).last_seen = kMax;
  EXPECT_EQ(title_at(shelf, kStart), "Срок обработки истёк");
  EXPECT_EQ(shelf.saved.latest_alert->message, "Товаров: 2. " + kExpired);

  // A new order would normally alert at once. It stays silent here because the page's last reading
  // lies impossibly far back.
  shelf.saved.last_ready = kMin;
  order("late", std::nullopt);
  EXPECT_EQ(title_at(shelf, kStart + 1), std::nullopt);
}

TEST_F(Watcher, RemindersEveryFifteenMinutesThenUrgentAgain) {
  order("no deadline", std::nullopt);
  EXPECT_EQ(title_at(shelf, kStart), "Новый товар на Ozon Полке");
  // Passes run at 1, 101 and so on up to 801 s. Both times move along as a new page reading would
  // move them; otherwise silence after 210 s would come from stale data and not from the reminder
  // interval.
  for (std::int64_t at = kStart + 1; at < kStart + 900; at += 100) {
    shelf.saved.observations.begin()->second.last_seen = at;
    shelf.saved.last_ready = at;
    EXPECT_EQ(title_at(shelf, at), std::nullopt);
  }
  shelf.saved.observations.begin()->second.last_seen = kStart + 900;
  shelf.saved.last_ready = kStart + 900;
  EXPECT_EQ(title_at(shelf, kStart + 900), "Напоминание об Ozon Полке");
  EXPECT_EQ(shelf.saved.latest_alert->message, "Товаров: 1. " + kReminder);

  // 250 s left when first seen: urgent at once, quiet for 900 s, then urgent (now overdue).
  shelf.saved.observations.clear();
  order("deadline", 250);
  shelf.saved.last_ready = kStart;
  EXPECT_EQ(title_at(shelf, kStart), "Срочно: Ozon Полка");
  // 150 s are left and the order is still urgent, but its one early alert has been used.
  EXPECT_EQ(title_at(shelf, kStart + 100), std::nullopt);
  shelf.saved.observations.begin()->second.last_seen = kStart + 900;
  shelf.saved.last_ready = kStart + 900;
  EXPECT_EQ(title_at(shelf, kStart + 899), std::nullopt);
  EXPECT_EQ(title_at(shelf, kStart + 900), "Срок обработки истёк");
}

TEST_F(Watcher, ARestartRepeatsNothingAndKeepsTheRhythm) {
  order("A", std::nullopt);
  order("B", 2400);
  pass_at(kStart);
  ASSERT_TRUE(shelf.saved.latest_alert);

  polka::Shelf restarted;
  restarted.data_dir = dir.path();
  restarted.config = shelf.config;
  // The new shelf gets its orders and last alert from the file that the pass above wrote, so
  // whatever is not saved there is lost, as in a real restart.
  restarted.saved = polka::read_polka_state(dir.path()).value();
  EXPECT_EQ(restarted.saved, shelf.saved);
  // The page keeps showing both orders.
  const auto seen_at = [&restarted](std::int64_t at) {
    for (auto& [key, o] : restarted.saved.observations) o.last_seen = at;
    restarted.saved.last_ready = at;
    return at;
  };
  EXPECT_EQ(title_at(restarted, seen_at(kStart + 1)), std::nullopt);
  EXPECT_EQ(title_at(restarted, seen_at(kStart + 899)), std::nullopt);
  // The 900 s run from the alert raised before the restart. Both orders were alerted in that one
  // pass, so they also fall due together.
  EXPECT_EQ(title_at(restarted, seen_at(kStart + 900)), "Напоминание об Ozon Полке");
  EXPECT_EQ(restarted.saved.latest_alert->message, "Товаров: 2. " + kReminder);
}

// Times saved before the clock was corrected neither fake alerts nor hold them back. The page is
// read every 10 s (real time) through the snapshot intake.
TEST_F(Watcher, AClockJumpNeitherFakesNorSilencesAlerts) {
  const auto page_at = [this](std::int64_t at, std::optional<std::int64_t> remaining) {
    const polka::Item item{"A", "Не выполнено", "Мяч", "Ozon Полка-3", remaining};
    ASSERT_TRUE(polka::handle_polka_snapshot(shelf, {true, "ПВЗ 1", 1, 1, 0, "", {item}}, at));
  };
  // An hour ahead: the order's 40 minutes left are still 40 minutes, not over long ago. By the
  // clock its last alert is an hour old, so it is reminded of.
  page_at(kStart, 2400);
  EXPECT_EQ(title_at(shelf, kStart), "Новый товар на Ozon Полке");
  const std::int64_t ahead = kStart + 3600 + 10;
  // By the new clock the deadline passed 1210 s ago, since 3610 s have gone by and 2400 were left.
  // The page data looks just as old, though, and that keeps a false overdue alert from going out.
  EXPECT_EQ(title_at(shelf, ahead), std::nullopt);
  page_at(ahead, 2390);
  EXPECT_EQ(title_at(shelf, ahead), "Напоминание об Ozon Полке");
  page_at(ahead + 10, 2380);
  // The deadline is worked out again from each reading: 10 s later with 2380 s left gives the same
  // moment as 2390 s left at `ahead`.
  EXPECT_EQ(shelf.saved.observations.begin()->second.expires_at, ahead + 2390);
  // 300 s before the true deadline the order is urgent, with five minutes, not overdue.
  page_at(ahead + 2090, 300);
  EXPECT_EQ(title_at(shelf, ahead + 2090), "Срочно: Ozon Полка");

  // Two hours back, 100 s after the last alert: stale data until the page is read again, then
  // the reminder 15 minutes after that alert's span restarted, not 2 h 15 min later.
  shelf.saved.observations.clear();
  page_at(kStart, std::nullopt);
  EXPECT_EQ(title_at(shelf, kStart), "Новый товар на Ozon Полке");
  const std::int64_t back = kStart - 7200 + 100;
  EXPECT_EQ(title_at(shelf, back), std::nullopt);
  page_at(back, std::nullopt);
  // The last alert now lies 7100 s in the future. The quiet span is counted again from `back`,
  // which is why the reminder comes at back + 900.
  EXPECT_EQ(title_at(shelf, back), std::nullopt);
  for (std::int64_t at = back + 10; at < back + 900; at += 10) page_at(at, std::nullopt);
  EXPECT_EQ(title_at(shelf, back + 899), std::nullopt);
  page_at(back + 900, std::nullopt);
  EXPECT_EQ(title_at(shelf, back + 900), "Напоминание об Ozon Полке");
}

TEST_F(Watcher, AlertsAreQueuedForTheOzonPageOrSpokenByTheSystemVoice) {
  order("A", std::nullopt);
  pass_at(kStart);
  {
    // The queue is read under the shelf's lock, and the block ends before the next pass so that
    // the lock is released by then.
    std::lock_guard lock(shelf.lock);
    ASSERT_EQ(shelf.voice_queue.size(), 1u);
    const polka::PendingPrompt& prompt = shelf.voice_queue.front();
    const polka::Alert& alert = *shelf.saved.latest_alert;
    EXPECT_EQ(prompt.id, alert.id);
    EXPECT_EQ(prompt.title, alert.title);
    EXPECT_EQ(prompt.message, alert.message);
    // The queued prompt carries the speech without the count, while its message has it.
    EXPECT_EQ(prompt.speech, kNew);
    EXPECT_EQ(prompt.deadline, kStart + 15);
    shelf.voice_queue.clear();
  }
  EXPECT_TRUE(voice.said().empty());

  shelf.config.voice_source = polka::VoiceSource::windows;
  order("B", std::nullopt);
  voice.failure = platform::SpeechFailure::failed;
  pass_at(kStart + 1);
  // The text is recorded although speaking failed. The failure becomes the voice error below, and
  // the prompt is not moved to the page's queue instead.
  EXPECT_EQ(voice.texts(), std::vector<std::string>{kNew});
  EXPECT_EQ(voice_error(),
            "Не удалось воспроизвести голос. Проверьте устройство вывода звука Windows.");
  EXPECT_EQ(queued(), 0u);

  voice.failure.reset();
  order("C", 100);
  pass_at(kStart + 2);
  // The order had 100 s left at the start and has 98 now, still two minutes when rounded up. A
  // speech that succeeds also clears the earlier error.
  EXPECT_EQ(voice.said().back(), (TestVoice::Said{time_left("2 минуты"), kStart + 2}));
  EXPECT_EQ(voice_error(), "");

  shelf.config.voice = false;
  order("D", std::nullopt);
  pass_at(kStart + 3);
  // Switching the voice off stops speech and queueing, but the alert itself is still raised and
  // stored.
  EXPECT_EQ(shelf.saved.latest_alert->at, kStart + 3);
  EXPECT_EQ(voice.said().size(), 2u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(Watcher, AnAlertThatCannotBeSavedIsStillVoicedAndTheWriteRetried) {
  std::filesystem::create_directory(dir / "polka-state.json");  // the file cannot be replaced
  shelf.config.voice_source = polka::VoiceSource::windows;
  order("A", 120);
  pass_at(kStart);
  EXPECT_EQ(voice.texts(), std::vector<std::string>{time_left("2 минуты")});
  ASSERT_TRUE(shelf.saved.latest_alert);
  const std::string id = shelf.saved.latest_alert->id;
  const std::string error = voice_error();
  const std::string named = "Не удалось сохранить " + (dir / "polka-state.json").string() + ": ";
  EXPECT_TRUE(error.starts_with(named)) << error;
  // The system's own wording differs between platforms, so the test looks for the error number's
  // label after the path and not for a full sentence.
  EXPECT_NE(error.find("(os error ", named.size()), std::string::npos) << error;

  // No repeat, and the failure stays shown while the folder stays unwritable.
  pass_at(kStart + 1);
  EXPECT_EQ(voice.said().size(), 1u);
  EXPECT_EQ(voice_error(), error);

  std::filesystem::remove(dir / "polka-state.json");
  // Nothing is due in this pass, yet it writes the state left unsaved. The file must hold the
  // first alert's id and time, not those of the retry.
  pass_at(kStart + 2);
  EXPECT_EQ(voice_error(), "");
  auto saved = polka::read_polka_state(dir.path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->latest_alert->id, id);
  EXPECT_EQ(saved->observations.begin()->second.last_alert_at, kStart);
  EXPECT_EQ(voice.said().size(), 1u);
}

TEST_F(Watcher, SwitchedOffItStillSpeaksAPromptWhoseTimeRanOut) {
  shelf.config.enabled = false;
  order("A", 60);
  // The order gets no alert while the shelf is switched off, but a prompt already waiting is still
  // spoken by the system voice. No state file appears, as the pass changed nothing that is saved.
  queue_prompt("test", kStart - 15);
  pass_at(kStart);
  EXPECT_FALSE(shelf.saved.latest_alert);
  EXPECT_EQ(voice.texts(), std::vector<std::string>{"речь test"});
  EXPECT_FALSE(std::filesystem::exists(dir / "polka-state.json"));
}

TEST_F(Watcher, PassesComeASecondApartAndASpeechLengthensItsPass) {
  struct Stop {};
  shelf.config.voice_source = polka::VoiceSource::windows;
  voice.seconds = 5;
  order("A", std::nullopt);
  std::vector<std::int64_t> sleeps;  // when each sleep began
  polka::WatcherClock watch = clock();
  // The fake sleep moves the test's clock instead of waiting. Throwing from the third sleep is how
  // the test gets out of the watcher's loop.
  watch.sleep = [&](std::chrono::seconds pause) {
    EXPECT_EQ(pause, std::chrono::seconds(1));
    sleeps.push_back(now);
    now += pause.count();
    if (sleeps.size() == 3) throw Stop{};
  };
  EXPECT_THROW(polka::polka_watcher(shelf, voice, watch), Stop);
  // The 5 s speech delays the first sleep to kStart + 5. The pause is a full second after each
  // pass, so the lost time is not made up with quicker passes.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{kStart + 5, kStart + 6, kStart + 7}));
  EXPECT_EQ(voice.said(), (std::vector<TestVoice::Said>{{kNew, kStart}}));
}

}  // namespace
}  // namespace kvtest
