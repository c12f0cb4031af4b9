// The one shared application state: built once at start from the data folder and shared by
// every thread and command until the process ends. Other modules reach it through the functions
// below, never through `main_lock` and `shared` themselves.
//
// Lock order: `settings_commit_lock` or `job_commit_lock` (never both), then `main_lock`, then
// the offline-check, shelf and updater locks; `status_snapshot` is the one place that holds the
// main lock with one of the last. `JobTexts::lock` is always taken alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clients/clients.h"
#include "platform/autostart.h"
#include "platform/self_install.h"
#include "polka/shelf.h"
#include "state/job_journal.h"
#include "state/print_request.h"
#include "state/settings.h"
#include "updates/update_settings.h"

namespace state {

// The shared state's files in the data folder.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kJobsFile = "jobs.json";
inline constexpr std::string_view kClientsFile = "clients.json";

// The code the window shows for pairing an extension and its attempt window; the rules are the
// bridge's.
struct Pairing {
  std::string code;  // empty: none open
  std::int64_t expires_at = 0;
  std::int64_t window_start = 0;
  std::uint8_t attempts = 0;
};

// Guarded by `AppState::main_lock`.
struct SharedState {
  Settings settings;
  std::vector<Job> jobs;  // oldest first; changed only under `AppState::job_commit_lock` too
  std::vector<clients::Client> clients;
  Pairing pairing;
  std::string wb_status = "Не подключён";
  std::string bridge_error;  // the window's global error line
};

// The Wildberries offline-check child. Nothing in this build starts one, so the slot stays
// empty; the operations on it still keep their lock and order.
struct OfflineCheck {
  std::mutex lock;
  std::optional<std::uint32_t> child_pid;
};

// The texts of the pictured finished jobs that the last `snapshot_text` wrote, by the text of the
// job without its picture, each with its picture: a finished job never changes, and its picture
// is nearly all of its text.
struct JobTexts {
  std::mutex lock;
  std::unordered_map<std::string, std::pair<SharedText, std::string>> by_key;
};

struct FixturePath {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
};

// Opens a Wildberries database read-only and checks its tables; the connection is closed again.
using WbBaseTest = std::function<std::expected<void, std::string>(const std::string& path)>;

// The settings commit's outside facilities; `main` gives the real ones.
struct SettingsChecks {
  std::shared_ptr<platform::Autostart> autostart;  // used unless the data folder is a custom one
  WbBaseTest test_wb_base;
};

struct AppState {
  std::unique_ptr<polka::Shelf> shelf;
  std::unique_ptr<updates::Updater> updater;
  std::filesystem::path data_dir;
  std::string native_auth_token;  // never logged or shown
  std::mutex main_lock;
  SharedState shared;  // guarded by main_lock
  FixturePath fixture_path;
  OfflineCheck offline_check;
  JobTexts job_texts;
  // Goes with main_lock: the print worker waits on it for a job, the exit for the job in print.
  std::condition_variable jobs_changed;
  bool jobs_closed = false;  // guarded by main_lock: the exit has begun, no job starts any more
  // One change of the job list at a time, from its decision until it is on the disk. The list is
  // changed only under this lock and the main lock, so the holder reads it without the main lock
  // while the change is synced: no disk sync of the list is ever waited for under the main lock.
  std::mutex job_commit_lock;
  JobJournal job_journal;  // how `shared.jobs` reaches the disk; guarded by job_commit_lock
  bool custom_data_dir = false;

  // One settings commit at a time, so that overlapping commits never undo each other.
  std::mutex settings_commit_lock;
  SettingsChecks checks;
};

// Builds the state from the data folder: reads, migrates and writes back the settings, recovers
// interrupted jobs, loads the paired clients, the native-host token and the shelf and updater
// parts. `polka_defaults` are the shelf settings for a missing file or missing keys. A state
// that never commits settings (tests, tools) may go without `checks`.
std::expected<std::shared_ptr<AppState>, std::string> load_app_state(
    std::filesystem::path data_dir, bool custom_data_dir,
    const polka::Config& polka_defaults = polka::Config{}, SettingsChecks checks = {});

// The saves of the shared state's files in `data_dir`: the whole file, atomically. The job
// list is saved through `AppState::job_journal`.
std::expected<void, std::string> save_settings(const std::filesystem::path& data_dir,
                                               const Settings& settings);
std::expected<void, std::string> save_clients(const std::filesystem::path& data_dir,
                                              const std::vector<clients::Client>& list);

// A copy of the settings as they are now.
Settings current_settings(AppState& state);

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

// The window's scale and theme commands; each changes only its member.
std::expected<void, std::string> set_ui_scale(AppState& state, std::uint32_t percent);
std::expected<void, std::string> set_ui_theme(AppState& state, UiTheme theme);

// A copy of the job with this id, if any.
std::optional<Job> find_job(AppState& state, std::string_view id);

// The print worker's side of the queue. Waits until `choose` (called under the main lock with
// the settings and the jobs, again on every change) picks a job, then starts it with the current
// printer, turned, as "printing" in "jobs.json". A job whose printer was cleared after admission
// ends as an error instead; then, as when the file cannot be written, the answer is empty. While
// nothing is chosen for a while, a grown journal of the list is folded into "jobs.json".
using JobChoice = std::function<std::optional<std::size_t>(const Settings&, std::span<const Job>)>;
std::optional<Job> start_next_job(AppState& state, const JobChoice& choose);
// Gives the started job with this id its outcome and writes "jobs.json"; a failed write goes to
// the error line.
void finish_job(AppState& state, std::string_view id, JobStatus status, std::string detail);

// Writes "jobs.json" whole and starts its journal anew when the journal holds any change, so that
// the next start has nothing to replay. After a failure the next start replays it.
void fold_job_journal(AppState& state);
// The exit's end of the list: the print worker starts no job from now on, the job it prints gets
// its outcome (waited for at most `patience`; one still printing then is "uncertain" at the next
// start, as after a crash), then the journal is folded.
void close_job_list(AppState& state, std::chrono::milliseconds patience = std::chrono::seconds(20));

// Replaces the window's global error line; the last text stands.
void show_error_line(AppState& state, std::string text);
// Empties the line when it still shows `text`: a later error of another kind stays.
void clear_error_line(AppState& state, std::string_view text);

// A copy of the paired clients.
std::vector<clients::Client> paired_clients(AppState& state);

// Opens a new pairing code; the previous one stops working.
void open_pairing(AppState& state, Pairing pairing);

// One change of the paired clients, all under the main lock: `change` sees the pairing (its
// changes stay, whatever the outcome) and a copy of the list, and answers the caller's token. A
// changed list is written to "clients.json" and put in place; with `closes_code` the pairing code
// then stops working.
using ClientsChange = std::function<std::expected<std::string, std::string>(
    Pairing& pairing, std::vector<clients::Client>& list)>;
std::expected<std::string, std::string> change_clients(AppState& state, bool closes_code,
                                                       const ClientsChange& change);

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

// The window's `snapshot` answer: `write_app_snapshot(status_snapshot(state))`, the same text,
// with the text of each pictured finished job kept from the last answer that listed it. The text
// is written after the main lock is released.
std::string snapshot_text(AppState& state);

// Whether the background task may install a downloaded update at `now` (Unix seconds): no job is
// queued or printing and every job was created 15 s or more before.
bool printing_quiet(AppState& state, std::int64_t now);

// Installs the pending update with `installer`, once no job is queued or printing; from then on
// job admission refuses new jobs. Success never returns here: the new program has taken this
// process's place. Any return is a failure, after which jobs are admitted again and the update
// stays pending; a failed installation is recorded as of `now` (Unix seconds) and its cause
// shown in the view.
std::expected<void, std::string> install_pending_update(AppState& state,
                                                        platform::SelfInstaller& installer,
                                                        std::int64_t now);

// The offline-check child's process id while one runs.
std::optional<std::uint32_t> offline_check_running(AppState& state);
// Stops and forgets the offline-check child, if any.
void take_offline_check(AppState& state);

// What the Wildberries window watcher reads of the settings on every cycle, without copying the
// profiles and their pictures.
struct WbWindowSettings {
  bool window_source = false;  // Wildberries printing is on and reads the window
  bool auto_print = true;
};
WbWindowSettings wb_window_settings(AppState& state);

// The (code, value) of every job created at most `max_age` seconds before `now` (or later) that
// `counts` selects.
std::vector<std::pair<std::string, std::string>> recent_job_keys(
    AppState& state, std::int64_t now, std::int64_t max_age,
    const std::function<bool(const Job&)>& counts);

// The Wildberries database watcher's status line: stored only while the current settings still
// have the database source and the `wb_db`, `wb_enabled` and `auto_print` of `seen`, the copy
// the text was computed from (the settings commit writes the line itself); else dropped.
void set_wb_status(AppState& state, const Settings& seen, std::string text);

// The Wildberries window watcher's status line. `seen_auto_print` is the value the watcher read
// with the settings; `from_offline_check` with `child_pid` says the text comes from that child.
void wb_status_text(AppState& state, bool seen_auto_print, bool from_offline_check,
                    std::uint32_t child_pid, std::string text);

}  // namespace state
