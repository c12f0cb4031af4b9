// The Wildberries database watcher: while the database source is chosen, every cell that the
// Wildberries application assigns in its database becomes one label. It only reads the base.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/app_state.h"
#include "wb/wb_base.h"

namespace wb_watch {

// The watcher's own state, used by its thread alone. Whatever the table holds when a
// connection is made counts as printed.
class WbWatcher {
 public:
  explicit WbWatcher(state::AppState& state) : state_(state) {}

  // One cycle: settings, connection, data-version poll and, after a change, the table read
  // and the new cells' jobs. Answers how long to wait before the next cycle.
  std::chrono::milliseconds run_cycle();

 private:
  void go_idle();
  std::expected<void, std::string> connect();
  std::chrono::milliseconds poll(const state::Settings& settings);
  std::string print_new_rows(const state::Settings& settings, std::vector<wb::WbRow> rows,
                             std::int64_t version);

  state::AppState& state_;
  std::optional<wb::WbBase> base_;
  std::string open_path_;  // the `wb_db` the connection, or the last attempt, belongs to
  std::int64_t last_data_version_ = -1;
  std::unordered_map<std::string, wb::WbRow> seen_;  // by `item_uid`
};

// Publishes the Wildberries status line, unless the settings it was computed from (`seen`)
// are no longer current: the settings commit writes the line itself.
void set_wb_status(state::AppState& state, const state::Settings& seen, std::string text);

// The watcher's thread body: cycles until the process ends.
[[noreturn]] void watch_wb_base(std::shared_ptr<state::AppState> state);

}  // namespace wb_watch
