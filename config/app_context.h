// The application context: everything the window shell is started with that is fixed when the
// program is built. The program entry calls `create_app_context(embedded_ui_assets())` once and
// hands the result to the shell; nothing in it changes afterwards, so no lock guards it.
//
// What the shell takes from it:
// - `config.windows[0]`: the main window (label "main", created hidden, 1040 x 780, at least
//   760 x 620); `devtools` is on only in debug builds and also governs the granted command
//   "plugin:webview|internal_toggle_devtools".
// - `assets` and `config.security.csp`: answer every request of the web view under kAppOrigin
//   with `serve_ui_request(assets, csp, url)` (ui_assets.h); navigation elsewhere is refused.
// - `global_scripts`: injected, in order, into every page before its own scripts run. The first
//   sets up `window.__WENDLE__`, whose `core.invoke(cmd, args)` returns a Promise. It posts
//       {cmd: "<command>", args: {...}}
//   with the transport the shell injects before it, `window.__KAVITEL_POST__(...)` (see
//   platform/shell.h). The shell checks every call with
//   `command_authority.authorize({cmd, CallOrigin::local, window label})` (or `invoke`), then
//   replies with the command's JSON result, or fails the reply with the error sentence (a
//   refusal: "Command <cmd> not allowed by ACL"). The page's Promise rejects with that sentence
//   as a plain string.
// - `config.plugin_settings["updater"]`: the updater's settings (also `updater_settings()`).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/permissions.h"
#include "config/semver.h"
#include "config/ui_assets.h"
#include "json/json.h"

namespace config {

// Sizes are in the shell's window units; an absent value lets the shell or the system decide.
struct WindowSpec {
  std::string label = "main";
  bool create = true;
  std::string page = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool devtools = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool javascript_disabled = false;
};

struct SecurityPolicy {
  std::string csp;  // the page policy; the scripts' hash sources are added when a page is served
};

// Where the updater looks for updates and the key their packages must verify against. Both come
// from the build settings KAVITEL_UPDATE_ENDPOINT_BASE and KAVITEL_UPDATE_PUBKEY; a build without
// them has no endpoint and no key, and its updater has nothing to check.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // "https://<server>/updates/stable.json"
  std::string pubkey;                  // Base64 of the two-line minisign public key text
  bool require_signed_version = true;  // a package's signature must state its version
  std::string windows_install_mode = "quiet";
};

struct ShellConfig {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;  // the main window alone
  SecurityPolicy security;
  bool global_script_api = true;  // the page gets `window.__WENDLE__`
  // By plugin name; "updater" holds the JSON form of UpdaterSettings.
  std::unordered_map<std::string, json::Value> plugin_settings;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string executable_name;
};

struct AppContext {
  ShellConfig config;
  PackageIdentity package;
  CommandAuthority command_authority;
  UiAssetTable assets;
  std::vector<std::string_view> global_scripts;  // the page bridge, then the updater's addition
};

// The updater's settings of this build.
UpdaterSettings updater_settings();

// The update server of this build (KAVITEL_UPDATE_ENDPOINT_BASE): scheme, host and port; empty
// when it has none.
std::string_view update_endpoint_base();

// {"endpoints": [...], "pubkey": "...", "requireSignedVersion": true,
//  "windows": {"installMode": "quiet"}}, keys in this order.
json::Value updater_settings_json(const UpdaterSettings& settings);

// Builds the whole context in one pass. Failure: a constant of the build that does not parse
// (the version, a window pattern, a permission reference).
std::expected<AppContext, std::string> build_app_context(UiAssetTable assets);

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "generated wendle context creation";

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and waits for it. A
// failure ends the process with exit code 101 after a message on standard error.
AppContext create_app_context(UiAssetTable assets);

// The thread part of `create_app_context`, for any builder.
AppContext build_on_context_thread(
    const std::function<std::expected<AppContext, std::string>()>& build);

}  // namespace config
