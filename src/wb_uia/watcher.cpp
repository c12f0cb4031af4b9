// The window watcher's loop. The state's functions it calls take the main lock briefly: to read
// the settings, to rebuild the card memory from the job list, to queue a job and to publish the
// status; none is called across a reading or a wait.
#include "wb_uia/watcher.h"

#include <thread>

#include "platform/clock.h"
#include "platform/random.h"

namespace wb_uia {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRememberedLimit = 10'000;
constexpr std::int64_t kSeedSeconds = 86'399;  // the jobs of the last day

state::PrintRequest label_request(const WbCard& card) {
  return {.id = platform::uuid_v4(),
          .value = card.cell,
          .code = card.barcode,
          .source = "wb",
          .copies = 1,
          .profile = state::ProfileKind::wb};
}

}  // namespace

void CardTracker::remember_card(const CardKey& key) {
  if (!seen.insert(key).second) return;
  order.push_back(key);
  while (order.size() > kRememberedLimit) {
    seen.erase(order.front());
    order.pop_front();
  }
}

WatcherClock system_watcher_clock() {
  return {.now = platform::unix_now,
          .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
          .wait = [](ChangeSignal& signal,
                     std::chrono::milliseconds timeout) { signal.wait(timeout); }};
}

// Forgets the window and its card, and takes as already printed what the last day's jobs of
// this mode printed.
void WindowWatcher::reset(const Mode& mode) {
  tracker_ = {};
  auto of_mode = [&mode](const state::Job& job) {
    return mode ? job.test_output.has_value() : job.request.source == "wb";
  };
  for (CardKey& key : state::recent_job_keys(state_, clock_.now(), kSeedSeconds, of_mode)) {
    tracker_.remember_card(key);
  }
}

// Follows the window through one reading; answers the status message.
std::string WindowWatcher::follow(const WbProbeResult& result, const Mode& mode, bool may_print) {
  std::string message = may_print ? result.message : "Общая автопечать на паузе";
  CardTracker& t = tracker_;
  if (result.pid != t.last_pid) {
    t.last_pid = result.pid;
    t.armed = false;
    t.last_card.reset();
    t.repeats = 0;
  }
  if (result.pid == 0) return message;
  if (!result.card) {
    t.last_card.reset();
    t.repeats = 0;
    // The window showed no card: the next card is a new one.
    if (result.state == "waiting") t.armed = true;
    return message;
  }
  if (t.last_card == result.card) {
    if (t.repeats < 255) ++t.repeats;
  } else {
    t.last_card = result.card;
    t.repeats = 1;
  }
  if (t.repeats < 2) return message;

  const CardKey key{result.card->barcode, result.card->cell};
  // The card open when watching began, or while printing is paused, is passed over for good.
  if (!may_print || !t.armed) {
    t.remember_card(key);
    t.armed = true;
    return message;
  }
  if (t.seen.contains(key)) return message;
  if (mode) return "Печать WB: Офлайн-проверка не запущена.";
  auto job = state::enqueue_job(state_, label_request(*result.card), false);
  // A refused card is not remembered: it is offered again while it stays on screen.
  if (!job) return "Печать WB: " + job.error();
  t.remember_card(key);
  return "Этикетка передана на печать";
}

void WindowWatcher::run_cycle() {
  const std::optional<std::uint32_t> check = state::offline_check_running(state_);
  const state::WbWindowSettings settings = state::wb_window_settings(state_);
  if (!check && !settings.window_source) {
    mode_.reset();
    clock_.sleep(400ms);
    return;
  }
  const Mode mode = check;
  if (!mode_ || *mode_ != mode) {
    reset(mode);
    mode_ = mode;
  }
  auto status = [&](std::string text) {
    state::wb_status_text(state_, settings.auto_print, mode.has_value(), mode.value_or(0),
                          std::move(text));
  };
  if (!session_) {
    auto made = create_uia(tree_);
    if (!made) {
      status(made.error());
      clock_.sleep(2s);
      return;
    }
    session_.emplace(std::move(*made));
  }
  auto result = read_wb_window(*session_, mode);
  status(result ? follow(*result, mode, mode || settings.auto_print) : result.error());
  // A card read once is confirmed by the very next reading.
  const bool confirming = tracker_.last_card && tracker_.repeats < 2;
  clock_.wait(*session_->signal, confirming ? 40ms : 100ms);
}

void wb_uia_watcher(std::shared_ptr<state::AppState> state,
                    std::shared_ptr<platform::WindowTree> tree) {
  WindowWatcher watcher(*state, std::move(tree), system_watcher_clock());
  for (;;) watcher.run_cycle();
}

}  // namespace wb_uia
