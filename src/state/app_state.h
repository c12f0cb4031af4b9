// The one shared application state: built once at start from the data folder and shared by
// every thread and command until the process ends.
//
// Lock order: `main_lock` first. Code holding it may take the offline-check, fixture, shelf and
// updater locks; no code takes `main_lock` while holding one of them. `settings_commit_lock` is
// taken before `main_lock`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "platform/autostart.h"
#include "polka/shelf.h"
#include "state/print_request.h"
#include "state/settings.h"
#include "updates/update_settings.h"

namespace state {

// Guarded by `AppState::main_lock`.
struct SharedState {
  Settings settings;
  std::vector<Job> jobs;  // oldest first
  std::vector<clients::Client> clients;
  std::string pairing_code;
  std::string wb_status = "Не подключён";
  std::string bridge_error;  // the window's global error line
  std::int64_t pairing_expires_at = 0;
  std::int64_t pairing_window_start = 0;
  std::uint8_t pairing_attempts = 0;
};

// The Wildberries offline-check child. Nothing in this build starts one, so the slot stays
// empty; the operations on it still keep their lock and order.
struct OfflineCheck {
  std::mutex lock;
  std::optional<std::uint32_t> child_pid;
};

struct FixturePath {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
};

// Opens a Wildberries database read-only and checks its tables; the connection is closed again.
using WbBaseTest = std::function<std::expected<void, std::string>(const std::string& path)>;

struct AppState {
  std::unique_ptr<polka::Shelf> shelf;
  std::unique_ptr<updates::Updater> updater;
  std::filesystem::path data_dir;
  std::string native_auth_token;  // never logged or shown
  std::mutex main_lock;
  SharedState shared;  // guarded by main_lock
  FixturePath fixture_path;
  OfflineCheck offline_check;
  std::condition_variable jobs_changed;  // goes with main_lock; the print worker waits on it
  bool custom_data_dir = false;

  // One settings commit at a time, so that overlapping commits never undo each other.
  std::mutex settings_commit_lock;
  // Outside facilities of the settings commit; `load_app_state` sets the real ones.
  std::shared_ptr<platform::Autostart> autostart;
  WbBaseTest test_wb_base;
};

// Builds the state from the data folder: reads, migrates and writes back the settings, recovers
// interrupted jobs, loads the paired clients, the native-host token and the shelf and updater
// parts. `polka_defaults` are the shelf settings for a missing file or missing keys.
std::expected<std::shared_ptr<AppState>, std::string> load_app_state(
    std::filesystem::path data_dir, bool custom_data_dir,
    const polka::Config& polka_defaults = polka::Config{});

// The only way a print request becomes a job. `bench` is set only by the retry of a job that
// carries `test_output`. Answers the new job, or the earlier one for a resent id or an automatic
// repeat.
std::expected<Job, std::string> enqueue_job(AppState& state, PrintRequest request, bool bench);

// The `save_settings` command: profiles, automatic printing and the Wildberries connection.
// The printer, scale, theme and Ozon assistant settings stay as currently stored.
std::expected<void, std::string> commit_settings(AppState& state, Settings settings);

// The tray's pause item: inverts `auto_print` of the current settings and commits; a failure
// goes to the global error line.
void toggle_auto_print(AppState& state);

// Lists the printer names the system knows.
using PrinterList = std::function<std::expected<std::vector<std::string>, std::string>()>;

// The `set_printer` command. An empty name chooses no printer.
std::expected<void, std::string> select_printer(AppState& state, std::string name,
                                                const PrinterList& list_printers);

// The `save_ozon_assistant` command.
std::expected<void, std::string> apply_settings_update(AppState& state, OzonAssistant assistant);

// The `unpair` command: removes every client with this id and rewrites "clients.json".
std::expected<void, std::string> unpair_client(AppState& state, std::string_view id);

// The status snapshot the window polls and the bridge reads; built in one pass under the main
// lock, holding copies only (no client token).
struct AppSnapshot {
  bool development = false;
  bool wb_demo = false;
  Settings settings;
  std::vector<Job> jobs;  // newest first, at most 100
  std::vector<clients::ClientView> clients;
  std::string wb_status;
  std::string bridge_error;
  polka::PolkaView polka;
  updates::UpdateView updates;
  std::string version;
  std::string description;
};

AppSnapshot status_snapshot(AppState& state);

// What the extension's status and assistant answers read: a few settings and the number of
// pending jobs among the snapshot's, taken under the main lock without copying a job or a
// picture.
struct ExtensionStatus {
  bool auto_print = true;
  std::string printer;
  double width_mm = 0.0;  // of the Ozon labels
  double height_mm = 0.0;
  std::size_t pending = 0;
  OzonAssistant assistant;
  std::string version;
};

ExtensionStatus extension_status(AppState& state);

// The snapshot in compact JSON, members in declaration order.
std::string write_app_snapshot(const AppSnapshot& snapshot);

// The offline-check child's process id while one runs.
std::optional<std::uint32_t> offline_check_running(AppState& state);
// Stops and forgets the offline-check child, if any.
void take_offline_check(AppState& state);

// The Wildberries window watcher's status line. `seen_auto_print` is the value the watcher read
// with the settings; `from_offline_check` with `child_pid` says the text comes from that child.
void wb_status_text(AppState& state, bool seen_auto_print, bool from_offline_check,
                    std::uint32_t child_pid, std::string text);

}  // namespace state
