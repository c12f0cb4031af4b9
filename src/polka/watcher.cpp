/*
 * Once a second, finds the active observations that are due, marks them, and turns them all into a
 * single alert that is saved and then voiced. For each observation a decision is made first and
 * the mark set after it, so the time of the last alert drives the next decision. The save lock is
 * taken before the shelf lock and held across the write, while speech starts only after both are
 * released. Time and pauses come from the clock passed in.
 */
#include "polka/watcher.h"

#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"
#include "polka/times.h"
#include "polka/voice.h"

namespace polka {
namespace {

constexpr std::int64_t kReminderSeconds = 900;
constexpr std::int64_t kUrgentSeconds = 300;

// What one pass found among the observations.
struct Counts {
  int fresh = 0;
  int reminders = 0;
  int urgent = 0;
  int overdue = 0;
  // Starts at the upper bound of the urgent window, so an order with exactly 300 seconds left
  // needs no update and still reads as five minutes.
  std::int64_t least_remaining = kUrgentSeconds;  // among urgent ones with time left

  // Overdue ones are left out of the sum because count has already added them to urgent.
  int total() const { return fresh + reminders + urgent; }
};

enum class Outcome { nothing, fresh, reminder, urgent };

// Nothing is changed here; count does the marking. Take an alert at 1000, a deadline of 1500 and
// urgent_sent false: at 1100 nothing happens, at 1200 the 300 seconds left make it urgent although
// 900 have not passed since the alert, and the next one follows at 2100, urgent again as the
// deadline is behind.
Outcome decide(const Observation& o, std::int64_t now) {
  const bool alerted = o.last_alert_at != 0;
  const bool due_again = alerted && saturating_sub(now, o.last_alert_at) >= kReminderSeconds;
  if (!o.expires_at) {
    if (!alerted) return Outcome::fresh;
    return due_again ? Outcome::reminder : Outcome::nothing;
  }
  const bool near = saturating_sub(*o.expires_at, now) <= kUrgentSeconds;
  if (!alerted) return near ? Outcome::urgent : Outcome::fresh;
  if (due_again) return near ? Outcome::urgent : Outcome::reminder;
  // Entering the urgent window breaks the 900-second rhythm once; without urgent_sent the alert
  // would repeat at every pass.
  return near && !o.urgent_sent ? Outcome::urgent : Outcome::nothing;
}

// Must not be called with Outcome::nothing, which would land in the urgent branch. That branch
// reads the deadline unchecked, as decide gives urgent only when there is one.
void count(Observation& o, Outcome outcome, std::int64_t now, Counts& counts) {
  o.last_alert_at = now;
  if (outcome == Outcome::fresh) {
    ++counts.fresh;
  } else if (outcome == Outcome::reminder) {
    ++counts.reminders;
  } else {
    ++counts.urgent;
    o.urgent_sent = true;
    const std::int64_t remaining = saturating_sub(*o.expires_at, now);
    if (remaining <= 0) ++counts.overdue;
    if (remaining > 0 && remaining < counts.least_remaining) counts.least_remaining = remaining;
  }
}

// Looks at the last digit only, which suits the 1 to 5 minutes make_alert passes. A longer urgent
// window would need more, since Russian numbers from 11 to 14 take "минут".
std::string_view minute_word(std::int64_t n) {
  const std::int64_t digit = n % 10;
  if (digit == 1) return "минута";
  if (digit >= 2 && digit <= 4) return "минуты";
  return "минут";
}

// One alert speaks for the whole pass, worded after its most serious case: overdue, urgent, new,
// then reminder. The message still counts them all.
Alert make_alert(const Counts& counts, std::int64_t now) {
  Alert alert{.id = platform::uuid_v4(), .at = now, .urgent = counts.urgent > 0};
  if (counts.overdue > 0) {
    alert.title = "Срок обработки истёк";
    alert.speech =
        "Срочно проверьте Ozon Полку. Срок обработки товара истёк. Подготовьте товар к "
        "отправке.";
  } else if (counts.urgent > 0) {
    // Rounds up, so the speech never says zero minutes: 1 second gives 1, 60 give 1, 61 give 2.
    const std::int64_t minutes = (counts.least_remaining + 59) / 60;
    alert.title = "Срочно: Ozon Полка";
    alert.speech = "Внимание. Товар на Ozon Полке ещё не обработан. Осталось " +
                   std::to_string(minutes) + " " + std::string(minute_word(minutes)) +
                   ". Подготовьте товар к отправке, чтобы избежать просрочки.";
  } else if (counts.fresh > 0) {
    alert.title = "Новый товар на Ozon Полке";
    alert.speech = "Новый товар на Ozon Полке. Подготовьте его к отправке.";
  } else {
    alert.title = "Напоминание об Ozon Полке";
    alert.speech = "Напоминаю. Товар на Ozon Полке ещё не обработан. Подготовьте его к отправке.";
  }
  alert.message = "Товаров: " + std::to_string(counts.total()) + ". " + alert.speech;
  return alert;
}

// Marks every fresh, waiting observation that is due and counts it, gathering the keys of those
// it changed. The caller holds both locks.
Counts mark_due(Shelf& shelf, std::int64_t now, std::set<std::string>& changed) {
  Counts counts;
  const Saved& saved = shelf.saved;
  if (!shelf.config.enabled || saved.last_ready == 0 ||
      !seen_lately(shelf.config, saved.last_ready, now)) {
    return counts;
  }
  for (auto& [key, o] : shelf.saved.observations) {
    // A skipped observation keeps its last alert time, so it can be due at once when it is seen
    // again.
    if (!o.active || o.missing_since != 0 || !seen_lately(shelf.config, o.last_seen, now)) continue;
    // Remembered before the restart so that a time pulled back is saved even without an alert:
    // with 5000 stored and now 4000, it becomes 4000 and the key counts as changed.
    const std::int64_t alerted = o.last_alert_at;
    restart_if_future(o.last_alert_at, now);
    const Outcome outcome = decide(o, now);
    if (outcome != Outcome::nothing) count(o, outcome, now, counts);
    if (o.last_alert_at != alerted) changed.insert(key);
  }
  return counts;
}

void voice_alert(Shelf& shelf, platform::Speech& speech, const Alert& alert, std::int64_t now) {
  {
    std::lock_guard lock(shelf.lock);
    if (shelf.config.voice_source == VoiceSource::ozon) {
      // The prompt is only queued, so the pass does not wait for the page. If the queue is full it
      // goes unspoken, but the alert stays as latest_alert.
      push_prompt(shelf.voice_queue,
                  {.id = alert.id,
                   .title = alert.title,
                   .message = alert.message,
                   .speech = alert.speech,
                   .at = alert.at,
                   .urgent = alert.urgent},
                  now);
      return;
    }
  }
  auto spoken = speak_windows_voice(shelf, speech, alert.speech);
  std::lock_guard lock(shelf.lock);
  shelf.voice_error = spoken ? "" : spoken.error();
}

}  // namespace

WatcherClock system_watcher_clock() {
  return {.now = platform::unix_now,
          .sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }};
}

// A failed write keeps the alert and its marks in memory; the operator is told, and the write
// is tried again at every pass until one succeeds.
std::optional<Alert> raise_polka_alert(Shelf& shelf, std::int64_t now) {
  // Held until the end so that marking and writing form one step for whoever else takes this lock.
  // It comes before the shelf lock; the opposite order elsewhere could deadlock.
  std::lock_guard saving(shelf.save_lock);
  std::set<std::string> changed;
  std::optional<Alert> alert;
  bool voiced = false;
  bool retry = false;
  std::filesystem::path data_dir;
  {
    std::lock_guard lock(shelf.lock);
    const Counts counts = mark_due(shelf, now, changed);
    if (counts.total() > 0) {
      alert = make_alert(counts, now);
      shelf.saved.latest_alert = alert;
    }
    voiced = shelf.config.voice;
    retry = !shelf.save_error.empty();
    data_dir = shelf.data_dir;
  }
  // After a failed save the journal is called even when this pass changed nothing, otherwise the
  // earlier marks would wait for the next alert.
  if (!alert && changed.empty() && !retry) return std::nullopt;
  // The state changes only under the save lock, held here: it is read without the other.
  auto written = shelf.journal.record(data_dir, shelf.saved, changed, now);
  {
    std::lock_guard lock(shelf.lock);
    shelf.save_error = written ? "" : written.error();  // names the file
  }
  // With the voice off the alert is still saved and shown as the latest; the empty answer only
  // means there is nothing to speak.
  if (!voiced) return std::nullopt;
  return alert;
}

void run_polka_pass(Shelf& shelf, platform::Speech& speech, const WatcherClock& clock) {
  const std::int64_t now = clock.now();
  if (auto alert = raise_polka_alert(shelf, now)) voice_alert(shelf, speech, *alert, now);
  // Gets the clock itself rather than `now`, because voice_alert may just have spent many seconds
  // speaking.
  speak_expired_prompt(shelf, speech, clock.now);
  fold_polka_journal(shelf, clock.now());
}

void polka_watcher(Shelf& shelf, platform::Speech& speech, WatcherClock clock) {
  for (;;) {
    run_polka_pass(shelf, speech, clock);
    // The pause follows the pass, so passes never overlap and a long speech simply delays the next
    // one.
    clock.sleep(std::chrono::seconds(1));
  }
}

}  // namespace polka
