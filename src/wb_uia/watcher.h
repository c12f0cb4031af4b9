// The Wildberries window watcher: while the window is the chosen Wildberries source, each new
// acceptance card becomes one label. The only part of the reader that reaches the shared state.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "state/app_state.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {

// A card's key: (barcode, cell).
using CardKey = std::pair<std::string, std::string>;

// What the watcher remembers between readings.
struct CardTracker {
  std::optional<WbCard> last_card;
  std::uint8_t repeats = 0;  // readings in a row that showed `last_card`, stops at 255
  std::uint32_t last_pid = 0;
  bool armed = false;         // confirmed cards may be printed
  std::set<CardKey> seen;     // printed, or passed over without printing
  std::deque<CardKey> order;  // the keys of `seen` as they came; at most 10,000

  void remember_card(const CardKey& key);
};

// What the watcher's loop waits with; tests give their own.
struct WatcherClock {
  std::function<std::int64_t()> now;  // Unix seconds
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(ChangeSignal&, std::chrono::milliseconds)> wait;
};

WatcherClock system_watcher_clock();

// The window watcher's own state, used by its thread alone.
class WindowWatcher {
 public:
  WindowWatcher(state::AppState& state, std::shared_ptr<platform::WindowTree> tree,
                WatcherClock clock)
      : state_(state), tree_(std::move(tree)), clock_(std::move(clock)) {}

  // One cycle, its pause included.
  void run_cycle();

  const CardTracker& tracker() const { return tracker_; }

 private:
  // The offline check's process in offline-check mode; none in window mode.
  using Mode = std::optional<std::uint32_t>;

  void reset(const Mode& mode);
  std::string follow(const WbProbeResult& result, const Mode& mode, bool may_print);

  state::AppState& state_;
  std::shared_ptr<platform::WindowTree> tree_;
  WatcherClock clock_;
  std::optional<UiaSession> session_;
  std::optional<Mode> mode_;  // none while inactive
  CardTracker tracker_;
};

// The watcher's thread body: cycles until the process ends.
[[noreturn]] void wb_uia_watcher(std::shared_ptr<state::AppState> state,
                                 std::shared_ptr<platform::WindowTree> tree);

}  // namespace wb_uia
