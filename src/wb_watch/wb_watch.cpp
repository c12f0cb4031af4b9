#include "wb_watch/wb_watch.h"

#include <thread>
#include <utility>

#include "platform/random.h"
#include "state/validation.h"

namespace wb_watch {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPoll{100};
constexpr milliseconds kIdle{1000};
constexpr milliseconds kReconnect{3000};

// A refused row: `retry` when the refusal can pass later (paused, no printer, queue full,
// update installing); a request that can never pass validation is not asked again.
struct RowRefusal {
  std::string text;
  bool retry = true;
};

std::optional<RowRefusal> print_row(state::AppState& state, const wb::WbRow& row) {
  state::PrintRequest request{.id = platform::uuid_v4(),
                              .value = row.cell,
                              .code = row.scanned_code,
                              .source = "wb",
                              .copies = 1};
  if (auto valid = state::validate_print_request(request); !valid) {
    return RowRefusal{std::move(valid.error()), false};
  }
  if (auto job = state::enqueue_job(state, std::move(request), false); !job) {
    return RowRefusal{std::move(job.error())};
  }
  return std::nullopt;
}

std::string ready_text(const state::Settings& settings) {
  if (!settings.auto_print) return "Включена · общая автопечать на паузе";
  if (settings.profiles.wb.printer.empty()) {
    return "Включена · выберите принтер в «Печать → Wildberries»";
  }
  return "Включена · ожидаем новые ячейки WB";
}

}  // namespace

milliseconds WbWatcher::run_cycle() {
  const state::Settings settings = state::current_settings(state_);
  if (refusal_ && refusal_->settings != settings) refusal_.reset();
  if (settings.wb_source != state::WbSource::database || state::offline_check_running(state_)) {
    go_idle();
    return kIdle;
  }
  if (!settings.wb_enabled) {
    state::set_wb_status(state_, settings,
                         settings.wb_db.empty() ? "Выберите базу WB" : "Автопечать WB выключена");
    go_idle();
    return kIdle;
  }
  if (settings.wb_db != open_path_) {
    close(false);
    open_path_ = settings.wb_db;
    seen_.clear();
    seen_file_.reset();
    last_data_version_.reset();
  }
  // A file deleted or moved aside may pass its inode to the next file made at the path once
  // nothing holds it: the flag tells them apart.
  if (connected_ && base_replaced()) close(true);
  if (!connected_) {
    if (auto connected = connect(settings); !connected) {
      if (connected.error().under_way) return kPoll;
      state::set_wb_status(state_, settings,
                           "Включена · ошибка подключения: " + connected.error().text);
      return kReconnect;
    }
    state::set_wb_status(state_, settings, standing_text(settings));
  }
  return poll(settings);
}

void WbWatcher::go_idle() {
  close(false);
  seen_.clear();
  seen_file_.reset();
  open_path_.clear();
  refusal_.reset();
}

// After a failed reading the next connection compares the file with what was seen, as after a
// replaced file: a new baseline would swallow the cells assigned meanwhile.
void WbWatcher::close(bool compare_next) {
  base_.reset();
  connected_ = false;
  compare_next_ = compare_next;
}

bool WbWatcher::base_replaced() const {
  return platform::file_identity(platform::path_from_utf8(open_path_)) != seen_file_;
}

// The baseline: nothing of what the table holds now is printed. A file that took the place of
// the one read before, or one read again after a failed reading, is compared with what was seen
// instead, so that cells assigned meanwhile print and the others do not print again. A write
// under way keeps the base for the next poll.
std::expected<void, wb::WbReadError> WbWatcher::connect(const state::Settings& settings) {
  // Looked up before the opening: a file replaced in between shows as replaced at the next poll.
  const auto file = platform::file_identity(platform::path_from_utf8(open_path_));
  if (!base_) {
    auto base = wb::open_wb_base(open_path_);
    if (!base) return std::unexpected(wb::WbReadError{std::move(base.error())});
    base_ = std::move(*base);
  }
  auto version = wb::read_data_version(*base_);
  if (!version) {
    base_.reset();
    return std::unexpected(std::move(version.error()));
  }
  last_data_version_.reset();
  const bool replaced = compare_next_ || (seen_file_ && file != seen_file_);
  if (auto read = read_table(settings, *version, replaced); !read) {
    if (!read.error().under_way) base_.reset();
    return read;
  }
  if (file) seen_file_ = file;
  compare_next_ = false;
  connected_ = true;
  return {};
}

// A lock of the Wildberries application keeps the base and what was seen. A write under way is
// no fault: the status line stays.
milliseconds WbWatcher::poll(const state::Settings& settings) {
  auto version = wb::read_data_version(*base_);
  if (!version) {
    state::set_wb_status(state_, settings,
                         "Включена · ошибка чтения базы: " + version.error().text);
    close(true);
    return kIdle;
  }
  if (*version != last_data_version_) {
    if (auto read = read_table(settings, *version, true); !read && !read.error().under_way) {
      state::set_wb_status(state_, settings, "Включена · ошибка чтения: " + read.error().text);
      if (!read.error().passing) close(true);
      return kPoll;
    }
  }
  state::set_wb_status(state_, settings, standing_text(settings));
  return kPoll;
}

// Reads the table over what was seen, row by row; the rows whose cells are new are printed
// when `print` is set, else they only become seen (a baseline). A failed reading leaves what
// was seen as it was. A row changed while the table is read is found by the next reading, as
// the data version has moved on from `version`.
std::expected<void, wb::WbReadError> WbWatcher::read_table(const state::Settings& settings,
                                                           const wb::WbVersion& version,
                                                           bool print) {
  std::vector<wb::WbRow> fresh;
  seen_.begin();
  auto read =
      wb::read_wb_rows(*base_,
                       [&](std::int64_t rowid, const wb::WbRow& row) {
                         if (seen_.see(rowid, row) && print) fresh.push_back(row);
                       },
                       rows_per_read_,
                       {.since = seen_.reading(),
                        .keep = [this](std::int64_t first, std::int64_t last, std::size_t count) {
                          return seen_.keep(first, last, count);
                        }});
  if (!read) {
    seen_.abandon();
    return read;
  }
  seen_.finish(base_->last_reading());
  print_new_rows(settings, fresh, version);
  return {};
}

// Requests a job for every new cell of an item, in table order. A row refused for a passing
// reason stays unseen and the version unadvanced, so the next cycle reads the table again and
// retries it.
void WbWatcher::print_new_rows(const state::Settings& settings, const std::vector<wb::WbRow>& rows,
                               const wb::WbVersion& version) {
  std::optional<std::string> refused;  // the last refusal of this reading
  bool printed = false;
  bool retried = false;
  if (settings.auto_print) {
    for (const auto& row : rows) {
      auto refusal = print_row(state_, row);
      if (!refusal) {
        printed = true;
        continue;
      }
      refused = "Автопечать WB: " + refusal->text;
      if (refusal->retry) {
        seen_.forget(row.item_uid, row.cell);
        retried = true;
      }
    }
  }
  if (!retried) last_data_version_ = version;
  if (refused) {
    refusal_ = Refusal{std::move(*refused), settings};
  } else if (printed) {
    refusal_.reset();
  }
}

// The line while nothing goes wrong: the last refusal until a later cell prints or the settings
// change (the window polls it every 1.5 s), else the ready text.
std::string WbWatcher::standing_text(const state::Settings& settings) const {
  return refusal_ ? refusal_->text : ready_text(settings);
}

void watch_wb_base(std::shared_ptr<state::AppState> state) {
  WbWatcher watcher(*state);
  for (;;) std::this_thread::sleep_for(watcher.run_cycle());
}

}  // namespace wb_watch
