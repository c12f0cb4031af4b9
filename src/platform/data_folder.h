// Where the program keeps its data, and the one-time copy of files into it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The user's folder for local application data (%LOCALAPPDATA% on Windows). Here LOCALAPPDATA
// when it is set, else $XDG_DATA_HOME, else ~/.local/share; nothing when none of them is known.
std::optional<std::filesystem::path> local_app_data();

// The user's application-data folders, %APPDATA% then %LOCALAPPDATA% on Windows: each of the two
// variables that is set and valid Unicode, in that order. Here the same variables, which a Linux
// session does not usually set.
std::vector<std::filesystem::path> app_data_folders();

enum class CopyOutcome { copied, target_exists };

// Copies the file `from` to `to`, which is created only when it does not exist yet (decided by
// the system in one step, so a file another process creates meanwhile is never overwritten).
// Streams through one 8192-byte buffer and flushes `to` to the disk. On failure `to`, when it was
// created here, is deleted again and the system's description of the failure is given.
std::expected<CopyOutcome, std::string> copy_to_new_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

}  // namespace platform
