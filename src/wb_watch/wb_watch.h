// The Wildberries database watcher: while the database source is chosen, every cell that the
// Wildberries application assigns in its database becomes one label. It only reads the base.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "state/app_state.h"
#include "wb/wb_base.h"

namespace wb_watch {

// The watcher's own state, used by its thread alone. Whatever the table holds when a
// connection is made counts as printed, unless another file has taken the base's place or a
// reading failed: the file is then compared with what was seen before.
class WbWatcher {
 public:
  // `rows_per_read` bounds the rows of a WAL base that SQLite reads in one read transaction.
  explicit WbWatcher(state::AppState& state, std::size_t rows_per_read = wb::kWbRowsPerRead)
      : state_(state), rows_per_read_(rows_per_read) {}

  // One cycle: settings, connection, data-version poll and, after a change, the table read
  // and the new cells' jobs. Answers how long to wait before the next cycle.
  std::chrono::milliseconds run_cycle();

 private:
  // A request that failed, shown on the status line until a later cell prints or the
  // settings change.
  struct Refusal {
    std::string text;
    state::Settings settings;
  };

  void go_idle();
  void close(bool compare_next);
  bool base_replaced() const;
  std::expected<void, wb::WbReadError> connect(const state::Settings& settings);
  std::chrono::milliseconds poll(const state::Settings& settings);
  std::expected<void, wb::WbReadError> read_table(const state::Settings& settings,
                                                  const wb::WbVersion& version, bool print);
  void print_new_rows(const state::Settings& settings, const std::vector<wb::WbRow>& rows,
                      const wb::WbVersion& version);
  std::string standing_text(const state::Settings& settings) const;

  state::AppState& state_;
  std::size_t rows_per_read_;
  // The base being read; kept while its first reading waits for a write under way.
  std::optional<wb::WbBase> base_;
  bool connected_ = false;  // what `base_` holds is in `seen_`
  std::string open_path_;   // the `wb_db` the connection, or the last attempt, belongs to
  // The file at `open_path_` that `seen_` was read from; none before the first connection.
  std::optional<platform::FileIdentity> seen_file_;
  // The next connection compares the file with `seen_`: it was found gone or replaced while
  // connected, or a reading failed.
  bool compare_next_ = false;
  std::optional<wb::WbVersion> last_data_version_;
  wb::SeenCells seen_;
  std::optional<Refusal> refusal_;
};

// The watcher's thread body: cycles until the process ends.
[[noreturn]] void watch_wb_base(std::shared_ptr<state::AppState> state);

}  // namespace wb_watch
