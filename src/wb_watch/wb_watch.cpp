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

// The watcher's whole contact with the shared state: this settings copy, `print_row` and
// `set_wb_status`.
state::Settings copy_settings(state::AppState& state) {
  std::lock_guard lock(state.main_lock);
  return state.shared.settings;
}

// A refused row: `retry` when the refusal can pass later (paused, no printer, queue full,
// update installing); a request that can never pass validation is not asked again.
struct Refusal {
  std::string text;
  bool retry = true;
};

std::optional<Refusal> print_row(state::AppState& state, const wb::WbRow& row) {
  state::PrintRequest request{.id = platform::uuid_v4(),
                              .value = row.cell,
                              .code = row.scanned_code,
                              .source = "wb",
                              .copies = 1};
  if (auto valid = state::validate_print_request(request); !valid) {
    return Refusal{std::move(valid.error()), false};
  }
  if (auto job = state::enqueue_job(state, std::move(request), false); !job) {
    return Refusal{std::move(job.error())};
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

using SeenRows = std::unordered_map<std::string, wb::WbRow>;

// The rows as read, by `item_uid`; of rows sharing one, the one read last counts. The entries
// of items already known are moved over from `known` rather than allocated again: a table of
// 100,000 rows is read again after every change.
SeenRows rows_by_uid(std::vector<wb::WbRow> rows, SeenRows known = {}) {
  SeenRows map;
  map.reserve(rows.size());
  for (auto& row : rows) {
    if (auto node = known.extract(row.item_uid); !node.empty()) {
      node.mapped() = std::move(row);
      map.insert(std::move(node));
    } else {
      std::string uid = row.item_uid;
      map.insert_or_assign(std::move(uid), std::move(row));
    }
  }
  return map;
}

}  // namespace

void set_wb_status(state::AppState& state, const state::Settings& seen, std::string text) {
  std::lock_guard lock(state.main_lock);
  const state::Settings& now = state.shared.settings;
  if (now.wb_db != seen.wb_db || now.wb_source != state::WbSource::database ||
      now.wb_enabled != seen.wb_enabled || now.auto_print != seen.auto_print) {
    return;
  }
  state.shared.wb_status = std::move(text);
}

milliseconds WbWatcher::run_cycle() {
  const state::Settings settings = copy_settings(state_);
  if (settings.wb_source != state::WbSource::database || state::offline_check_running(state_)) {
    go_idle();
    return kIdle;
  }
  if (!settings.wb_enabled) {
    set_wb_status(state_, settings,
                  settings.wb_db.empty() ? "Выберите базу WB" : "Автопечать WB выключена");
    go_idle();
    return kIdle;
  }
  if (settings.wb_db != open_path_) {
    base_.reset();
    open_path_ = settings.wb_db;
    seen_.clear();
    last_data_version_ = -1;
  }
  if (!base_) {
    if (auto connected = connect(); !connected) {
      set_wb_status(state_, settings, "Включена · ошибка подключения: " + connected.error());
      return kReconnect;
    }
    set_wb_status(state_, settings, ready_text(settings));
  }
  return poll(settings);
}

void WbWatcher::go_idle() {
  base_.reset();
  seen_.clear();
  open_path_.clear();
}

// The baseline: nothing of what the table holds now is printed.
std::expected<void, std::string> WbWatcher::connect() {
  auto base = wb::open_wb_base(open_path_);
  if (!base) return std::unexpected(std::move(base.error()));
  auto version = wb::read_data_version(*base);
  if (!version) return std::unexpected(std::move(version.error().text));
  auto rows = wb::check_wb_schema(*base);
  if (!rows) return std::unexpected(std::move(rows.error().text));
  last_data_version_ = *version;
  seen_ = rows_by_uid(std::move(*rows));
  base_ = std::move(*base);
  return {};
}

// A lock of the Wildberries application keeps the connection and what was seen: closing it
// would take a new baseline and lose every cell assigned meanwhile.
milliseconds WbWatcher::poll(const state::Settings& settings) {
  auto version = wb::read_data_version(*base_);
  if (!version && version.error().locked) {
    set_wb_status(state_, settings, "Включена · ошибка чтения: " + version.error().text);
    return kPoll;
  }
  if (!version) {
    set_wb_status(state_, settings, "Включена · ошибка чтения базы: " + version.error().text);
    base_.reset();
    return kIdle;
  }
  if (*version == last_data_version_) {
    set_wb_status(state_, settings, ready_text(settings));
    return kPoll;
  }
  auto rows = wb::check_wb_schema(*base_);
  if (!rows) {
    set_wb_status(state_, settings, "Включена · ошибка чтения: " + rows.error().text);
    if (!rows.error().locked) base_.reset();
    return kPoll;
  }
  set_wb_status(state_, settings, print_new_rows(settings, std::move(*rows), *version));
  return kPoll;
}

// Requests a job for every new or changed cell, in table order, and answers the status text.
// A row refused for a passing reason stays unseen and the version unadvanced, so the next
// cycle reads the table again and retries it.
std::string WbWatcher::print_new_rows(const state::Settings& settings, std::vector<wb::WbRow> rows,
                                      std::int64_t version) {
  std::string status = ready_text(settings);
  // Each refused row with what was seen of it before, which it gets back.
  std::vector<std::pair<std::string, std::optional<wb::WbRow>>> failed;
  if (settings.auto_print) {
    for (const auto& row : wb::collect_unseen_rows(rows, seen_)) {
      auto refused = print_row(state_, row);
      if (!refused) continue;
      status = "Автопечать WB: " + refused->text;
      if (!refused->retry) continue;
      const auto old = seen_.find(row.item_uid);
      failed.emplace_back(row.item_uid,
                          old == seen_.end() ? std::nullopt : std::optional(old->second));
    }
  }
  seen_ = rows_by_uid(std::move(rows), std::move(seen_));
  for (auto& [uid, old] : failed) {
    if (old) {
      seen_.insert_or_assign(uid, std::move(*old));
    } else {
      seen_.erase(uid);
    }
  }
  if (failed.empty()) last_data_version_ = version;
  return status;
}

void watch_wb_base(std::shared_ptr<state::AppState> state) {
  WbWatcher watcher(*state);
  for (;;) std::this_thread::sleep_for(watcher.run_cycle());
}

}  // namespace wb_watch
