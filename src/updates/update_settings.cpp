/*
 * Keeps the operator's automatic-update preference on disk and gives locked access to the view
 * that the updater's work shares. Loading reads the preference once and builds the updater around
 * it; from then on the view in memory is what callers see. The functions that take an updater lock
 * its mutex themselves, so they must not be called with that lock held.
 */
#include "updates/update_settings.h"

#include <array>

#include "datafiles/datafiles.h"
#include "json/record.h"

namespace updates {
namespace {

constexpr std::string_view kFileName = "update-settings.json";

// The `automatic` preference from the file's text; other keys are skipped.
std::expected<bool, std::string> read_preferences(const json::Value& value) {
  static constexpr std::array<json::Field, 1> fields{{{"automatic", false}}};
  static constexpr json::RecordType type{"struct Preferences", fields, false, false};
  // Stays on unless the callback below reads a value for the key.
  bool automatic = true;
  auto read = json::read_record(
      value, type, json::Source::text, [&](std::size_t, const json::Value& field) {
        auto flag = json::read_bool(field);
        if (!flag) return std::expected<void, std::string>(std::unexpected(flag.error()));
        automatic = *flag;
        return std::expected<void, std::string>();
      });
  if (!read) return std::unexpected(read.error());
  return automatic;
}

}  // namespace

std::expected<std::unique_ptr<Updater>, std::string> load_update_settings(
    const std::filesystem::path& data_dir) {
  auto file = datafiles::read_json_file<bool>(data_dir / kFileName, read_preferences);
  // A file that fails to read or parse stops the loading with its error; only an absent value
  // falls back to on, below.
  if (!file) return std::unexpected(file.error());
  auto updater = std::make_unique<Updater>();
  updater->data_dir = data_dir;
  updater->view.automatic = file->value_or(true);
  return updater;
}

// The copy is made while the lock is still held, so the caller can use it afterwards without
// locking.
UpdateView get_update_view(Updater& updater) {
  std::lock_guard lock(updater.lock);
  return updater.view;
}

// State and message change under one lock, so a reader never gets the state of one step with the
// message of another.
void set_update_status(Updater& updater, std::string state, std::string message) {
  std::lock_guard lock(updater.lock);
  updater.view.state = std::move(state);
  updater.view.message = std::move(message);
}

// The lock is held across the file write, so two concurrent calls cannot leave the file and the
// view with different values. If the write fails, the view keeps the old preference.
std::expected<UpdateView, std::string> set_auto_updates(Updater& updater, bool enabled) {
  std::lock_guard lock(updater.lock);
  const std::string text = enabled ? "{\n  \"automatic\": true\n}" : "{\n  \"automatic\": false\n}";
  auto written = datafiles::write_settings_file(updater.data_dir / kFileName, text);
  if (!written) return std::unexpected(written.error());
  updater.view.automatic = enabled;
  // Copied directly, because get_update_view would lock the mutex this function already holds.
  return updater.view;
}

// Takes no lock, so it should be given a copy such as get_update_view returns, not the shared view
// itself.
void write_update_view(json::Writer& writer, const UpdateView& view) {
  writer.begin_object();
  writer.key("automatic");
  writer.value(view.automatic);
  writer.key("state");
  writer.value(view.state);
  writer.key("version");
  writer.value(view.version);
  writer.key("notes");
  writer.value(view.notes);
  writer.key("progress");
  writer.value(view.progress);
  writer.key("checked_at");
  writer.value(view.checked_at);
  writer.key("message");
  writer.value(view.message);
  writer.end_object();
}

}  // namespace updates
