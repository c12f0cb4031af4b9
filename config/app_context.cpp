/*
 * Gathers the values fixed by the build into the single AppContext the shell starts with.
 * create_app_context runs build_app_context on a thread of its own, where the window, policy and
 * updater settings are filled in, the version is parsed and the permission table is derived from
 * the command manifests. Failures travel as text in std::expected up to build_on_context_thread,
 * which ends the process on them, so a caller gets a complete context or does not get control
 * back.
 */
#include "config/app_context.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "build_settings.h"
#include "config/version.h"
#include "platform/thread.h"

namespace config {

// Texts of the two page scripts, generated from config/scripts/.
std::string_view page_bridge_script();
std::string_view updater_script();

namespace {

constexpr std::string_view kEndpointBase = KV_UPDATE_ENDPOINT_BASE;
// Only the scheme is checked, and at compile time. updater_settings appends a path that begins
// with a slash, so the base has to be given without one at its end.
static_assert(kEndpointBase.empty() || kEndpointBase.starts_with("https://"),
              "the update endpoint must be an HTTPS origin");

constexpr std::string_view kProductName = "Кавител";
constexpr std::string_view kExecutableName = "kavitel";
constexpr std::string_view kIdentifier = "kavitel.desktop";

// connect-src replaces default-src for fetches, so page scripts can connect to the two ipc sources
// alone, not even to the page's own origin. Images may also be inline data.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'";

WindowSpec main_window() {
  WindowSpec window;
  window.title = "Кавител — печать этикеток для ПВЗ";
  window.width = 1040;
  window.height = 780;
  window.min_width = 760;
  window.min_height = 620;
  // Hidden until the setup step shows it; a start with "--background" keeps it hidden.
  window.visible = false;
  window.devtools = KV_DEVTOOLS;
  return window;
}

ShellConfig shell_config() {
  ShellConfig config;
  config.product_name = kProductName;
  config.executable_name = kExecutableName;
  config.version = app_version;
  config.identifier = kIdentifier;
  config.windows.push_back(main_window());
  config.security.csp = kCsp;
  config.plugin_settings.emplace("updater", updater_settings_json(updater_settings()));
  return config;
}

}  // namespace

std::string_view update_endpoint_base() {
  return kEndpointBase;
}

UpdaterSettings updater_settings() {
  UpdaterSettings settings;
  // With an empty base the list stays empty; otherwise the bare path would be stored as an
  // endpoint.
  if (!kEndpointBase.empty())
    settings.endpoints.push_back(std::string(kEndpointBase) + "/updates/stable.json");
  settings.pubkey = KV_UPDATE_PUBKEY;
  return settings;
}

json::Value updater_settings_json(const UpdaterSettings& settings) {
  json::Array endpoints(settings.endpoints.begin(), settings.endpoints.end());
  return json::Object{
      {"endpoints", std::move(endpoints)},
      {"pubkey", settings.pubkey},
      {"requireSignedVersion", settings.require_signed_version},
      {"windows", json::Object{{"installMode", settings.windows_install_mode}}},
  };
}

std::expected<AppContext, std::string> build_app_context(UiAssetTable assets) {
  ShellConfig config = shell_config();
  auto version = parse_semver(app_version);
  if (!version) return std::unexpected(version.error());
  PackageIdentity package{std::string(kProductName), std::move(*version), "",
                          "Автоматическая печать этикеток для ПВЗ Ozon и Wildberries",
                          std::string(kExecutableName)};
  // The table is derived from the manifests, so it must be finished before they are moved into the
  // CommandAuthority below.
  CommandManifests manifests = build_command_manifests();
  auto table = build_permission_table(manifests);
  if (!table) return std::unexpected(table.error());
  return AppContext{std::move(config),
                    std::move(package),
                    CommandAuthority(std::move(manifests), std::move(*table)),
                    assets,
                    {page_bridge_script(), updater_script()}};
}

AppContext build_on_context_thread(
    const std::function<std::expected<AppContext, std::string>()>& build) {
  // Empty until the builder has run on the other thread. The lambda writes to this local by
  // reference, which holds only because the call waits for the thread to finish.
  std::optional<std::expected<AppContext, std::string>> result;
  auto started = platform::run_thread_and_wait(kContextThreadName, kContextStackSize,
                                               [&] { result.emplace(build()); });
  // This check comes first: if the thread did not start, the optional is still empty and must not
  // be dereferenced below.
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    std::exit(101);
  }
  if (!result->has_value()) {
    std::fprintf(stderr, "%s\nthe generated Wendle `Context` panicked during creation\n",
                 result->error().c_str());
    std::exit(101);
  }
  // The first star opens the optional, the second the expected; both were checked above.
  return std::move(**result);
}

AppContext create_app_context(UiAssetTable assets) {
  return build_on_context_thread([&] { return build_app_context(assets); });
}

}  // namespace config
