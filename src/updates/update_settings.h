// The updater's part of the application state: the operator's update preference and the view
// through which every state of the updater reaches the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/json.h"

namespace updates {

struct UpdateView {
  bool automatic = true;
  std::string state = "idle";
  std::string version;
  std::string notes;
  std::uint32_t progress = 0;
  std::int64_t checked_at = 0;
  std::string message = "Проверка при запуске и каждый час";
};

// A downloaded and verified update waiting for installation; memory only. An installation
// works on a copy, which shares the bytes.
struct PendingUpdate {
  std::string version;
  std::shared_ptr<const std::string> package;  // the verified package bytes
};

struct Updater {
  std::filesystem::path data_dir;
  std::mutex lock;  // guards `pending` and `view`; never held while the main lock is taken
  std::optional<PendingUpdate> pending;
  UpdateView view;
  // Unix seconds at which the last installation failed (under the lock); 0: none since start.
  // The background task tries again only an hour later.
  std::int64_t install_failed_at = 0;
  std::atomic<bool> check_running{false};
  std::atomic<bool> install_started{false};
};

// Reads "update-settings.json" (missing: automatic on) and builds the updater's part.
std::expected<std::unique_ptr<Updater>, std::string> load_update_settings(
    const std::filesystem::path& data_dir);

UpdateView get_update_view(Updater& updater);
void set_update_status(Updater& updater, std::string state, std::string message);

// The `set_auto_updates` command: stores the preference, then answers the view.
std::expected<UpdateView, std::string> set_auto_updates(Updater& updater, bool enabled);

// {"automatic", "state", "version", "notes", "progress", "checked_at", "message"} in this order.
void write_update_view(json::Writer& writer, const UpdateView& view);

}  // namespace updates
