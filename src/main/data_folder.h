// The window application's data folder and the files taken over from the preview build.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app {

// "Kavitel" in the user's local application data folder. Failure: the stop text.
std::expected<std::filesystem::path, std::string> default_data_dir();

// Copies "settings.json" and "clients.json" from the preview build's folder ("Kavitel Preview"
// beside the default data folder) into `data_dir` when they are missing there; a file already
// present is never touched. Creates `data_dir`. Failure: the system's description alone.
std::expected<void, std::string> import_preview_files(const std::filesystem::path& data_dir);

}  // namespace app
