/*
 * Builds the native messaging manifest, saves it in the data folder and registers it for each
 * browser in turn. The steps depend on each other, so the first failure is shown on the error line
 * and the rest are skipped.
 */
#include "main/native_host.h"

#include "datafiles/datafiles.h"
#include "state/app_state.h"

namespace app {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // The check above guarantees a non-blank character, so the last search succeeds; for "  ab " the
  // positions are 2 and 3, giving a length of 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

json::Value native_host_manifest(const std::filesystem::path& executable,
                                 std::string_view extension_id) {
  std::string origin = "chrome-extension://" + std::string(trim(extension_id)) + "/";
  return json::Object{
      {"allowed_origins", json::Array{json::Value(origin)}},
      {"description", "Кавител — подключение расширения"},
      {"name", kNativeHostName},
      {"path", executable.string()},
      {"type", "stdio"},
  };
}

void register_native_host(state::AppState& state, platform::NativeHostRegistrar& registrar,
                          std::string_view extension_id) {
  auto executable = registrar.executable_path();
  if (!executable) return state::show_error_line(state, executable.error());
  auto manifest = native_host_manifest(*executable, extension_id);
  auto manifest_path = state.data_dir / "native-host.json";
  // The file is written before any registration, since the registrar is given its path.
  if (auto written = datafiles::write_json_value_pretty(manifest_path, manifest); !written) {
    return state::show_error_line(state, written.error());
  }
  auto manifest_json = json::write_pretty(manifest);
  for (auto browser : platform::kHostBrowsers) {
    auto registered =
        registrar.register_host(browser, kNativeHostName, manifest_path, manifest_json);
    // Browsers registered earlier in the loop stay registered when a later one fails.
    if (!registered) return state::show_error_line(state, registered.error());
  }
}

}  // namespace app
