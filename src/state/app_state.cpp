/*
 * Turns the data folder into one ready `AppState` at start and later changes the paired clients in
 * it. `load_app_state` runs its loaders in a fixed order, converting settings of the first form
 * and marking jobs that were cut off. It creates the state only after all of them have succeeded,
 * so a failure returns its text and no half-filled state. The client functions at the end work
 * under `main_lock`; those that change the list write "clients.json" before they touch the list in
 * memory.
 */
#include "state/app_state.h"

#include <algorithm>
#include <system_error>

#include "datafiles/datafiles.h"
#include "platform/files.h"
#include "platform/random.h"
#include "state/validation.h"

namespace state {

namespace {

constexpr char kInterruptedDetail[] =
    "Приложение закрылось во время передачи. Проверьте этикетку перед повтором.";

// The usual text of a UUID has 36 characters, 4 of them hyphens, so 32 hex digits remain;
// `load_native_token` joins two of these to reach its 64.
std::string hex_uuid() {
  std::string uuid = platform::uuid_v4();
  std::erase(uuid, '-');
  return uuid;
}

// Anything at the path counts, a dangling link or an unreadable entry included.
bool path_taken(const std::filesystem::path& path) {
  std::error_code error;
  // `symlink_status` does not follow a link, so a dangling one still reports its own type. The
  // `error` overload does not throw: a failed query gives a type other than `not_found` and so
  // counts as taken.
  const auto status = std::filesystem::symlink_status(path, error);
  return status.type() != std::filesystem::file_type::not_found;
}

bool is_string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member != nullptr && member->is_string();
}

// The first form of the file: one label profile for all labels, beside `auto_print`,
// `wb_enabled` and `wb_db`.
std::expected<Settings, std::string> read_older_settings(const json::Value& value) {
  auto profile = read_print_profile(value, json::Source::value);
  if (!profile) return std::unexpected(profile.error());
  // A missing member, or one that is not a boolean, gives the fallback instead of failing the
  // load.
  const auto flag = [&](std::string_view key, bool otherwise) {
    const json::Value* member = value.is_object() ? value.find(key) : nullptr;
    return member != nullptr && member->is_bool() ? member->as_bool() : otherwise;
  };
  Settings settings;
  settings.profiles = PrintProfiles{*profile, *profile, *profile};
  settings.printer = profile->printer;
  settings.auto_print = flag("auto_print", true);
  settings.wb_enabled = flag("wb_enabled", false);
  if (is_string_member(value, "wb_db")) settings.wb_db = value.find("wb_db")->as_string();
  return settings;
}

// The files written in the data folder. A crash in the middle of a write leaves a temporary
// copy behind (with pictures, many megabytes each; the extension's archive, over 100 KB);
// nothing else ever removes it.
void remove_leftover_temporaries(const std::filesystem::path& data_dir) {
  constexpr std::string_view kWritten[] = {"settings.json",
                                           "settings-v0.1.backup.json",
                                           "jobs.json",
                                           "clients.json",
                                           "native-auth.json",
                                           "native-host.json",
                                           "polka-settings.json",
                                           "polka-state.json",
                                           "update-settings.json",
                                           "Kavitel-Ozon-extension.zip"};
  std::vector<std::filesystem::path> files;
  for (std::string_view name : kWritten) files.push_back(data_dir / std::string(name));
  datafiles::remove_leftover_temporaries(files);
}

Settings default_settings() {
  Settings settings;
  settings.profiles = default_print_profiles();
  return settings;
}

// Reads "settings.json" in either form; a missing file gives the defaults.
std::expected<Settings, std::string> load_settings(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kSettingsFile;
  auto text = datafiles::read_utf8_file(path);
  if (!text) {
    // Only a missing file yields defaults. Any other read failure ends the load, because
    // `load_app_state` saves the result and would replace a file that merely could not be read.
    if (text.error().not_found) return default_settings();
    return std::unexpected(text.error().text);
  }
  auto value = json::parse(*text);
  if (!value) return std::unexpected(datafiles::unreadable_file_message(path));

  const bool current_form = value->is_object() && value->has("profiles");
  const auto backup = data_dir / "settings-v0.1.backup.json";
  // Written before the conversion, since the caller then saves the new form over "settings.json".
  // An existing backup is left alone, so a later start cannot replace the first copy.
  if (!current_form && !path_taken(backup)) {
    if (auto written = datafiles::write_json_value_pretty(backup, *value); !written) {
      return std::unexpected(written.error());
    }
  }
  // Asked of the raw JSON, because a `Settings` object holds some `wb_source` whether or not the
  // file named one.
  const bool lacks_wb_source = !(value->is_object() && value->has("wb_source"));
  // False for the older form, where `read_older_settings` has already taken the printer from the
  // single profile.
  const bool lacks_printer = current_form && !value->has("printer");

  auto settings = current_form ? read_settings_value(*value) : read_older_settings(*value);
  if (!settings) return settings;
  settings->autostart = true;
  // A file that has a `wb_db` path but no `wb_source` is taken to use the database; a file that
  // names its source keeps it.
  if (lacks_wb_source && !settings->wb_db.empty()) settings->wb_source = WbSource::database;
  if (settings->wb_enabled || !settings->wb_db.empty()) settings->wb_configured = true;
  if (lacks_printer) {
    // The first profile with a printer wins, in this order: with ozon empty, wb "A" and ozon_shelf
    // "B", the result is "A". If all are empty, the printer stays as read.
    for (ProfileKind kind : {ProfileKind::ozon, ProfileKind::wb, ProfileKind::ozon_shelf}) {
      if (!settings->profiles[kind].printer.empty()) {
        settings->printer = settings->profiles[kind].printer;
        break;
      }
    }
  }
  normalize_profiles(*settings);
  if (auto valid = validate_settings_update(*settings); !valid) {
    return std::unexpected(valid.error());
  }
  return settings;
}

// "native-auth.json": kept when it holds exactly 64 bytes, else a new token; written back.
std::expected<std::string, std::string> load_native_token(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "native-auth.json";
  auto stored = datafiles::read_json_file<std::string>(path, json::read_string);
  if (!stored) return std::unexpected(stored.error());
  // A missing file gives an empty string here, which fails the length test below and leads to a
  // new token.
  std::string token = stored->value_or("");
  if (token.size() != 64) token = hex_uuid() + hex_uuid();
  if (auto written = datafiles::write_json_string_pretty(path, token); !written) {
    return std::unexpected(written.error());
  }
  return token;
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> load_app_state(
    std::filesystem::path data_dir, bool custom_data_dir, const polka::Config& polka_defaults,
    SettingsChecks checks) {
  if (auto made = platform::create_folders(data_dir); !made) return std::unexpected(made.error());
  remove_leftover_temporaries(data_dir);

  auto settings = load_settings(data_dir);
  if (!settings) return std::unexpected(settings.error());
  if (auto written = save_settings(data_dir, *settings); !written) {
    return std::unexpected(written.error());
  }
  // `load_settings` returns its defaults without validating them, so this is the check they go
  // through.
  if (auto valid = validate_settings_update(*settings); !valid) {
    return std::unexpected(valid.error());
  }

  auto stored = read_job_files(data_dir);
  if (!stored) return std::unexpected(stored.error());
  // The journal is written over below: one whose records were not all applied is kept first.
  std::string notice;
  if (stored->unapplied > 0) {
    auto kept = datafiles::keep_journal_aside(data_dir / kJobsFile);
    // Stops before the checkpoint below could replace the journal that was not kept.
    if (!kept) return std::unexpected(kept.error());
    notice = std::move(*kept);
  }
  std::vector<Job> job_list = std::move(stored->jobs).value_or(std::vector<Job>{});
  bool interrupted = false;
  for (Job& job : job_list) {
    // A job stored as printing had no outcome recorded when the process ended, so its label may or
    // may not have come out.
    if (job.status == JobStatus::printing) {
      job.status = JobStatus::uncertain;
      job.detail = kInterruptedDetail;
      interrupted = true;
    }
  }

  auto client_list = clients::read_clients_json(data_dir / kClientsFile);
  if (!client_list) return std::unexpected(client_list.error());

  auto token = load_native_token(data_dir);
  if (!token) return std::unexpected(token.error());

  // The start folds the journal into "jobs.json". With no record to fold and no job
  // interrupted the file stays as it is: a long pictured history is not written again at every
  // start, nor does the start wait for its hash (see `JobJournal::take_over`).
  JobJournal journal;
  // `valid()` only asks whether a pending result is held and does not wait for it; the first
  // `record` collects it and writes the list whole if it is false. An interrupted job forces the
  // checkpoint, as the disk still says "printing".
  if (stored->at_checkpoint.valid() && !interrupted) {
    journal.take_over(stored->file_bytes, job_list.size(), std::move(stored->at_checkpoint));
  } else if (auto written = journal.checkpoint(data_dir, job_list); !written) {
    return std::unexpected(written.error());
  }

  auto shelf = polka::load_polka_settings(data_dir, polka_defaults);
  if (!shelf) return std::unexpected(shelf.error());
  auto updater = updates::load_update_settings(data_dir);
  if (!updater) return std::unexpected(updater.error());

  auto state = std::make_shared<AppState>();
  // Done before the shelf is moved into the state. The two notices are joined by a space, and the
  // exchange leaves the shelf's own text empty.
  if (!(*shelf)->kept_journal.empty()) {
    notice += (notice.empty() ? "" : " ") + std::exchange((*shelf)->kept_journal, {});
  }
  state->shared.bridge_error = std::move(notice);
  state->shelf = std::move(*shelf);
  state->updater = std::move(*updater);
  // Moved only now because the loaders above still needed the path. No lock is taken while filling
  // the state, as no other thread has it yet.
  state->data_dir = std::move(data_dir);
  state->native_auth_token = std::move(*token);
  state->shared.settings = std::move(*settings);
  state->shared.jobs = std::move(job_list);
  state->job_journal = std::move(journal);
  state->shared.clients = std::move(*client_list);
  state->custom_data_dir = custom_data_dir;
  state->checks = std::move(checks);
  return state;
}

std::expected<void, std::string> save_settings(const std::filesystem::path& data_dir,
                                               const Settings& settings) {
  return write_settings_json(data_dir / kSettingsFile, settings);
}

std::expected<void, std::string> save_clients(const std::filesystem::path& data_dir,
                                              const std::vector<clients::Client>& list) {
  return clients::write_clients_json(data_dir / kClientsFile, list);
}

std::vector<clients::Client> paired_clients(AppState& state) {
  // The returned copy is made before the lock is released.
  std::lock_guard lock(state.main_lock);
  return state.shared.clients;
}

void open_pairing(AppState& state, Pairing pairing) {
  std::lock_guard lock(state.main_lock);
  // Replaces the whole pairing, so the attempt count and its window also come from the caller.
  state.shared.pairing = std::move(pairing);
}

std::expected<std::string, std::string> change_clients(AppState& state, bool closes_code,
                                                       const ClientsChange& change) {
  // Held through the callback and the disk write. The mutex is not recursive, so `change` must not
  // call functions that take `main_lock`, such as `paired_clients`.
  std::lock_guard lock(state.main_lock);
  SharedState& shared = state.shared;
  std::vector<clients::Client> list = shared.clients;
  auto token = change(shared.pairing, list);
  if (!token) return token;
  if (list != shared.clients) {
    // A failed write returns with the list in memory unchanged and the pairing code not closed
    // here.
    if (auto written = save_clients(state.data_dir, list); !written) {
      return std::unexpected(std::move(written.error()));
    }
    shared.clients = std::move(list);
  }
  if (closes_code) {
    // Only the code and its expiry are reset; `attempts` and `window_start` stay, so closing a
    // code does not clear the attempt count.
    shared.pairing.code.clear();
    shared.pairing.expires_at = 0;
  }
  return token;
}

std::expected<void, std::string> unpair_client(AppState& state, std::string_view id) {
  std::lock_guard lock(state.main_lock);
  std::vector<clients::Client> remaining;
  std::size_t position = 0;
  // The pointers refer into `shared.clients`, which must stay untouched until the copy is
  // complete. An id that matches no client leaves the list the same, yet the file is still
  // rewritten and the call succeeds.
  while (const clients::Client* client =
             clients::next_other_record(state.shared.clients, position, id)) {
    remaining.push_back(*client);
  }
  auto written = save_clients(state.data_dir, remaining);
  if (!written) return written;
  state.shared.clients = std::move(remaining);
  return {};
}

}  // namespace state
