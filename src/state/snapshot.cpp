// The status snapshot and the small services around the shared state that it reads.
#include "state/app_state.h"

#include <algorithm>
#include <functional>
#include <span>

#include "config/version.h"

namespace state {

namespace {

constexpr std::size_t kSnapshotJobs = 100;
constexpr char kDescription[] = "Автоматическая печать этикеток для ПВЗ Ozon и Wildberries";

// The jobs the snapshot lists: the newest, oldest first as they are kept.
std::span<const Job> snapshot_jobs(const SharedState& shared) {
  return std::span(shared.jobs).last(std::min(shared.jobs.size(), kSnapshotJobs));
}

}  // namespace

// The one place that holds more than one lock, in the order of `app_state.h`: the main lock,
// then inside it the offline-check, shelf and updater locks, each in turn.
AppSnapshot status_snapshot(AppState& state) {
  std::lock_guard lock(state.main_lock);
  const SharedState& shared = state.shared;
  AppSnapshot snapshot;
  snapshot.wb_demo = offline_check_running(state).has_value();
  snapshot.settings = shared.settings;
  const auto jobs = snapshot_jobs(shared);
  snapshot.jobs.assign(jobs.rbegin(), jobs.rend());
  for (const auto& client : shared.clients) {
    snapshot.clients.push_back({client.id, client.name, client.paired_at});
  }
  snapshot.wb_status = shared.wb_status;
  snapshot.bridge_error = shared.bridge_error;
  snapshot.polka = polka::polka_status(*state.shelf);
  snapshot.updates = updates::get_update_view(*state.updater);
  snapshot.version = std::string(config::app_version);
  snapshot.description = kDescription;
  return snapshot;
}

ExtensionStatus extension_status(AppState& state) {
  std::lock_guard lock(state.main_lock);
  const Settings& settings = state.shared.settings;
  return {.auto_print = settings.auto_print,
          .printer = settings.printer,
          .width_mm = settings.profiles.ozon.width_mm,
          .height_mm = settings.profiles.ozon.height_mm,
          .pending = count_pending_jobs(snapshot_jobs(state.shared)),
          .assistant = settings.ozon_assistant,
          .version = std::string(config::app_version)};
}

namespace {

using JobWrite = std::function<void(json::Writer&, const Job&)>;

// Room for the whole text: the pictures are nearly all of it, and a text grown step by step
// would be copied as it grows.
std::size_t expected_size(const AppSnapshot& snapshot) {
  const auto picture_size = [](const PrintProfile& profile) {
    return profile.artwork ? profile.artwork->bitmap.size() : 0;
  };
  std::size_t size = 64 * 1024;
  for (const Job& job : snapshot.jobs) size += 2048 + picture_size(job.settings);
  for (ProfileKind kind : {ProfileKind::ozon, ProfileKind::ozon_shelf, ProfileKind::wb}) {
    size += picture_size(snapshot.settings.profiles[kind]);
  }
  return size;
}

std::string write_snapshot(const AppSnapshot& snapshot, const JobWrite& write_one) {
  json::Writer out(false);
  out.reserve(expected_size(snapshot));
  out.begin_object();
  out.key("development");
  out.value(snapshot.development);
  out.key("wb_demo");
  out.value(snapshot.wb_demo);
  out.key("settings");
  write_settings(out, snapshot.settings);
  out.key("jobs");
  out.begin_array();
  for (const Job& job : snapshot.jobs) write_one(out, job);
  out.end_array();
  clients::write_clients_field(out, snapshot.clients);
  out.key("wb_status");
  out.value(snapshot.wb_status);
  out.key("bridge_error");
  out.value(snapshot.bridge_error);
  polka::write_polka_field(out, snapshot.polka);
  out.key("updates");
  updates::write_update_view(out, snapshot.updates);
  out.key("version");
  out.value(snapshot.version);
  out.key("description");
  out.value(snapshot.description);
  out.end_object();
  return out.take();
}

std::string job_text(const Job& job) {
  json::Writer out(false);
  out.reserve(2048 + (job.settings.artwork ? job.settings.artwork->bitmap.size() : 0));
  write_job(out, job);
  return out.take();
}

// The job's text with an empty picture: with the picture itself, it decides the whole text.
std::string key_of(const Job& job) {
  Job without = job;
  without.settings.artwork->bitmap = SharedText();
  return job_text(without);
}

using TextMap = decltype(JobTexts::by_key);

// The text of a pictured finished job: the one this answer or the last made for the same job,
// or a new one. None when this answer already gave the same key another picture.
const std::string* kept_text(TextMap& earlier, TextMap& kept, const Job& job) {
  const SharedText& picture = job.settings.artwork->bitmap;
  std::string key = key_of(job);
  auto at = kept.find(key);
  if (at == kept.end()) {
    auto node = earlier.extract(key);
    at = node && node.mapped().first == picture
             ? kept.insert(std::move(node)).position
             : kept.try_emplace(std::move(key), picture, job_text(job)).first;
  }
  return at->second.first == picture ? &at->second.second : nullptr;
}

}  // namespace

std::string write_app_snapshot(const AppSnapshot& snapshot) {
  return write_snapshot(snapshot, write_job);
}

std::string snapshot_text(AppState& state) {
  const AppSnapshot snapshot = status_snapshot(state);
  JobTexts& texts = state.job_texts;
  std::lock_guard lock(texts.lock);
  // What this answer lists is kept for the next; the rest is dropped.
  TextMap kept;
  std::string text = write_snapshot(snapshot, [&](json::Writer& out, const Job& job) {
    const auto& art = job.settings.artwork;
    const std::string* known = is_pending(job) || !art || art->bitmap.size() == 0
                                   ? nullptr
                                   : kept_text(texts.by_key, kept, job);
    if (known) return out.raw(*known);
    write_job(out, job);
  });
  texts.by_key = std::move(kept);
  return text;
}

std::optional<std::uint32_t> offline_check_running(AppState& state) {
  std::lock_guard lock(state.offline_check.lock);
  return state.offline_check.child_pid;
}

void take_offline_check(AppState& state) {
  std::lock_guard lock(state.offline_check.lock);
  state.offline_check.child_pid.reset();
}

WbWindowSettings wb_window_settings(AppState& state) {
  std::lock_guard lock(state.main_lock);
  const Settings& settings = state.shared.settings;
  return {.window_source = settings.wb_enabled && settings.wb_source == WbSource::window,
          .auto_print = settings.auto_print};
}

std::vector<std::pair<std::string, std::string>> recent_job_keys(
    AppState& state, std::int64_t now, std::int64_t max_age,
    const std::function<bool(const Job&)>& counts) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::lock_guard lock(state.main_lock);
  for (const Job& job : state.shared.jobs) {
    if (job_age(now, job.created_at) <= max_age && counts(job)) {
      keys.emplace_back(job.request.code, job.request.value);
    }
  }
  return keys;
}

void set_wb_status(AppState& state, const Settings& seen, std::string text) {
  std::lock_guard lock(state.main_lock);
  const Settings& now = state.shared.settings;
  if (now.wb_db != seen.wb_db || now.wb_source != WbSource::database ||
      now.wb_enabled != seen.wb_enabled || now.auto_print != seen.auto_print) {
    return;
  }
  state.shared.wb_status = std::move(text);
}

void wb_status_text(AppState& state, bool seen_auto_print, bool from_offline_check,
                    std::uint32_t child_pid, std::string text) {
  const auto running = offline_check_running(state);
  const bool current = running ? from_offline_check && *running == child_pid : !from_offline_check;
  if (!current) return;
  std::lock_guard lock(state.main_lock);
  const Settings& settings = state.shared.settings;
  if (from_offline_check) {
    state.shared.wb_status = "Офлайн-проверка · " + text;
  } else if (settings.wb_enabled && settings.wb_source == WbSource::window &&
             settings.auto_print == seen_auto_print) {
    state.shared.wb_status = "Включена · " + text;
  }
}

void show_error_line(AppState& state, std::string text) {
  std::lock_guard lock(state.main_lock);
  state.shared.bridge_error = std::move(text);
}

void clear_error_line(AppState& state, std::string_view text) {
  std::lock_guard lock(state.main_lock);
  if (state.shared.bridge_error == text) state.shared.bridge_error.clear();
}

}  // namespace state
