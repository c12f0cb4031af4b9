// The ways the operator's settings change. Each builds a whole new record, writes
// "settings.json" under the main lock and only then puts the record into the state.
#include "state/app_state.h"
#include "state/validation.h"

namespace state {

namespace {

// Counted in bytes, so a name in Cyrillic letters reaches the limit with about half as many
// characters.
constexpr std::size_t kMaxPrinterName = 512;

// The switch for Wildberries is looked at first: while it is off, the general pause does not show.
std::string wb_status_for(const Settings& settings) {
  if (!settings.wb_enabled) return "Автопечать WB выключена";
  if (settings.auto_print) return "Включена · проверяем приложение WB…";
  return "Включена · общая автопечать на паузе";
}

// The database is tried only when it is the source in use, has a path, and either the path is new
// or Wildberries printing is just being turned on. A change of the theme or of a label's size does
// not open it again.
bool needs_wb_base_test(const Settings& next, const Settings& current) {
  return next.wb_source == WbSource::database && !next.wb_db.empty() &&
         (next.wb_db != current.wb_db || (next.wb_enabled && !current.wb_enabled));
}

bool wb_status_changes(const Settings& next, const Settings& current) {
  return next.wb_db != current.wb_db || next.wb_source != current.wb_source ||
         next.wb_enabled != current.wb_enabled || next.auto_print != current.auto_print;
}

// Writes a changed copy of the current settings and puts it in place; the caller holds the main
// lock.
std::expected<void, std::string> store_change(AppState& state,
                                              const std::function<void(Settings&)>& change) {
  // The change is made on a copy, so a failed write leaves the settings in memory as they were, in
  // step with the file.
  Settings next = state.shared.settings;
  change(next);
  if (auto written = save_settings(state.data_dir, next); !written) return written;
  state.shared.settings = std::move(next);
  return {};
}

// The commit itself; the caller holds `settings_commit_lock`, so no other commit runs between
// the copy of the current record and the store.
std::expected<void, std::string> commit_serialized(AppState& state, Settings next) {
  next.autostart = true;
  // Once set, the mark stays in a record that carries it: turning Wildberries off and emptying the
  // path does not clear it here.
  if (next.wb_enabled || !next.wb_db.empty()) next.wb_configured = true;
  normalize_profiles(next);
  if (auto valid = validate_settings_update(next); !valid) return valid;

  // A copy taken under a short lock. The database test and the autostart entry below then run
  // without the main lock, and other threads need not wait for them.
  const Settings current = current_settings(state);
  if (needs_wb_base_test(next, current)) {
    if (auto usable = state.checks.test_wb_base(next.wb_db); !usable) return usable;
  }
  // With a data directory of its own choosing the program leaves the autostart entry alone.
  if (!state.custom_data_dir) {
    if (auto registered = state.checks.autostart->set_autostart(); !registered) return registered;
  }

  std::unique_lock lock(state.main_lock);
  // The main lock was free since the copy above, so the scale, theme, assistant or printer may
  // have changed meanwhile. They are taken from the record in place now, or this commit would undo
  // such a change.
  const Settings& now = state.shared.settings;
  // These members have commands of their own; the caller's values are not taken.
  next.ui_scale = now.ui_scale;
  next.ui_theme = now.ui_theme;
  next.ozon_assistant = now.ozon_assistant;
  next.printer = now.printer;
  // Needed a second time, because the printer has just been replaced and the profiles still name
  // the caller's.
  normalize_profiles(next);
  if (auto written = save_settings(state.data_dir, next); !written) return written;
  // Must come before the store: `now` refers to the very record that the next line overwrites.
  if (wb_status_changes(next, now)) state.shared.wb_status = wb_status_for(next);
  state.shared.settings = std::move(next);
  // Released before the notification, so that the woken thread does not run straight into a held
  // lock.
  lock.unlock();
  state.jobs_changed.notify_one();
  return {};
}

}  // namespace

Settings current_settings(AppState& state) {
  std::lock_guard lock(state.main_lock);
  return state.shared.settings;
}

std::expected<void, std::string> commit_settings(AppState& state, Settings settings) {
  std::lock_guard commit(state.settings_commit_lock);
  return commit_serialized(state, std::move(settings));
}

// Holds the commit lock from reading the switch to storing it, so two quick toggles cancel out
// instead of both writing the same value. It calls `commit_serialized` directly, since
// `commit_settings` would take that lock again.
void toggle_auto_print(AppState& state) {
  std::lock_guard commit(state.settings_commit_lock);
  Settings settings = current_settings(state);
  settings.auto_print = !settings.auto_print;
  if (auto committed = commit_serialized(state, std::move(settings)); !committed) {
    show_error_line(state, committed.error());
  }
}

std::expected<void, std::string> select_printer(AppState& state, std::string name,
                                                const PrinterList& list_printers) {
  if (name.size() > kMaxPrinterName || name.find('\0') != std::string::npos) {
    return std::unexpected("Некорректное имя принтера.");
  }
  // An empty name clears the choice and needs no list. Otherwise the printers are listed before
  // the main lock is taken, so a slow answer holds up no one else.
  if (!name.empty()) {
    auto printers = list_printers();
    if (!printers) return std::unexpected(printers.error());
    if (std::find(printers->begin(), printers->end(), name) == printers->end()) {
      return std::unexpected("Этот принтер не найден в Windows. Обновите список.");
    }
  }
  std::lock_guard lock(state.main_lock);
  return store_change(state, [&](Settings& next) {
    next.printer = std::move(name);
    normalize_profiles(next);
  });
}

// Does not go through `store_change`, because the changed record is checked between the change and
// the write.
std::expected<void, std::string> apply_settings_update(AppState& state, OzonAssistant assistant) {
  std::lock_guard lock(state.main_lock);
  Settings next = state.shared.settings;
  next.ozon_assistant = assistant;
  if (auto valid = validate_settings_update(next); !valid) return valid;
  if (auto written = save_settings(state.data_dir, next); !written) return written;
  state.shared.settings = std::move(next);
  return {};
}

// The main lock alone is enough here: a commit in progress takes the scale anew from the shared
// record before it writes.
std::expected<void, std::string> set_ui_scale(AppState& state, std::uint32_t percent) {
  std::lock_guard lock(state.main_lock);
  return store_change(state, [&](Settings& next) { next.ui_scale = percent; });
}

std::expected<void, std::string> set_ui_theme(AppState& state, UiTheme theme) {
  std::lock_guard lock(state.main_lock);
  return store_change(state, [&](Settings& next) { next.ui_theme = theme; });
}

}  // namespace state
