// Finding the Wildberries application's database for the operator, or letting them choose it.
// Neither changes the settings: a path found here is only a proposal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace wb {

// The usable bases below the folders of the user's application data whose names point at the
// Wildberries application, sorted by bytes, each once. Every failure on the way is silent.
std::vector<std::string> discover_wb_bases();

// Searches `folder` (`level` 0 for a marked folder) and its subfolders, links not followed,
// and appends each usable base to `found`.
void find_wb_bases(const std::filesystem::path& folder, int level, std::vector<std::string>& found);

// The file the operator chooses in the open-file dialog; nothing when they cancel.
std::optional<std::string> pick_wb_base(platform::Shell& shell);

}  // namespace wb
