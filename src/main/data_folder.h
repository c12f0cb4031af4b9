// The window application's data folder and the files taken over from the preview build.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data_folder.h"

namespace app {

// "Kavitel" in the user's local application data folder. Failure: the stop text.
std::expected<std::filesystem::path, std::string> default_data_dir();

// Copies "settings.json" and "clients.json" from the preview build's folder ("Kavitel Preview"
// beside the default data folder) into `data_dir` when they are missing there; a file already
// present is never touched. Creates `data_dir`. Failure: the system's description alone.
std::expected<void, std::string> import_preview_files(const std::filesystem::path& data_dir);

// The file in the data folder whose lock keeps a second program off the folder.
inline constexpr std::string_view kLockFile = "kavitel.lock";

// Locks `data_dir`, created when missing, for this program as long as the answer lives; taken
// before any data file is read. Failure: the message box's sentence, naming the folder. The
// single-instance guard covers a session; this lock covers every session and user of the
// machine on the folder.
std::expected<std::unique_ptr<platform::FileLock>, std::string> lock_data_dir(
    const std::filesystem::path& data_dir, platform::FileLocks& locks);

}  // namespace app
