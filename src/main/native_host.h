// Registration of this program as the browsers' native messaging host.
#pragma once

#include <filesystem>
#include <string_view>

#include "json/json.h"
#include "platform/native_hosts.h"
#include "state/app_state.h"

namespace app {

inline constexpr std::string_view kNativeHostName = "kavitel.desktop";

// The host manifest: the keys in byte order, the one allowed origin formed from the extension
// id with surrounding white space trimmed.
json::Value native_host_manifest(const std::filesystem::path& executable,
                                 std::string_view extension_id);

// Writes "native-host.json" into the data folder and registers it with every browser, in order.
// Never fails the start: the first failure goes to the global error line and ends the step.
void register_native_host(state::AppState& state, platform::NativeHostRegistrar& registrar,
                          std::string_view extension_id);

}  // namespace app
