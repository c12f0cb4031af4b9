// What the command line makes of this process.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

// Started by a browser for its extension: argument 1 is the calling extension's origin.
struct NativeHostStart {
  std::string origin;
};

// A one-shot reading of the Wildberries window; `position` is the index of "--wb-probe".
struct ProbeStart {
  std::size_t position = 0;
};

// The window application.
struct WindowStart {
  std::optional<std::filesystem::path> data_dir;  // the folder after "--data-dir"
  bool background = false;                        // keep the main window hidden at start
  bool custom_data_dir() const { return data_dir.has_value(); }
};

using StartMode = std::variant<NativeHostStart, ProbeStart, WindowStart>;

// Switches count only as whole arguments, byte for byte; argument 0 (the program) takes part in
// every search. Failure: the one line for the standard error stream.
std::expected<StartMode, std::string> read_command_line(const std::vector<std::string>& args);

// Whether any argument is exactly "--background".
bool has_background_switch(const std::vector<std::string>& args);

}  // namespace app
