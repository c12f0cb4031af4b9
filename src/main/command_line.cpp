/*
 * Sorts the arguments into one of three start modes by testing them in a fixed order: extension
 * origin, probe switch, then the window application as the fallback.
 */
#include "main/command_line.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"

namespace app {
namespace {

std::optional<std::size_t> find_switch(const std::vector<std::string>& args,
                                       std::string_view name) {
  auto found = std::ranges::find(args, name);
  if (found == args.end()) return std::nullopt;
  return static_cast<std::size_t>(found - args.begin());
}

}  // namespace

bool has_background_switch(const std::vector<std::string>& args) {
  return find_switch(args, "--background").has_value();
}

std::expected<StartMode, std::string> read_command_line(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1].starts_with("chrome-extension://")) {
    return NativeHostStart{args[1]};
  }
  if (auto probe = find_switch(args, "--wb-probe")) return ProbeStart{*probe};
  WindowStart start;
  if (auto data_dir = find_switch(args, "--data-dir")) {
    // With the arguments {"app", "--data-dir"} the index is 1 and 1 + 1 >= 2, so the folder is
    // missing and the start fails. Otherwise the next argument is taken as it stands.
    if (*data_dir + 1 >= args.size()) return std::unexpected("--data-dir needs a folder");
    start.data_dir = platform::path_from_utf8(args[*data_dir + 1]);
  }
  start.background = has_background_switch(args);
  return start;
}

}  // namespace app
