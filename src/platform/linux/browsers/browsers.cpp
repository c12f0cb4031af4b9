/*
 * Finds installed browsers and the program set for https links by looking at folders and
 * mimeapps.list files, without starting anything. session_browser_places turns the environment
 * into a BrowserPlaces, and LinuxBrowsers answers from that copy, so a later change of PATH or an
 * XDG variable shows only in an object built afterwards. Both look-ups go through kCandidates: one
 * from a browser id to an executable, the other from a desktop file id to a Windows handler name.
 * The disk is read again at each call.
 */
#include "platform/linux/browsers.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "platform/files.h"

namespace platform {
namespace {

struct Candidates {
  std::string_view id;
  std::array<std::string_view, 2> commands;  // names on PATH
  std::string_view under_opt;                // the vendor package's own launcher
  std::string_view desktop_prefix;           // its desktop file id
  std::string_view prog_id;                  // the Windows name of its https handler
};

// No desktop prefix here begins another one, so the order of the rows does not change what
// https_handler finds. Keep it so when adding a row.
constexpr std::array<Candidates, 3> kCandidates = {{
    {"chrome",
     {"google-chrome", "google-chrome-stable"},
     "google/chrome/google-chrome",
     "google-chrome",
     "ChromeHTML"},
    {"edge",
     {"microsoft-edge", "microsoft-edge-stable"},
     "microsoft/msedge/microsoft-edge",
     "microsoft-edge",
     "MSEdgeHTM"},
    {"yandex",
     {"yandex-browser", "yandex-browser-stable"},
     "yandex/browser/yandex-browser",
     "yandex-browser",
     "YandexHTML"},
}};

// The file a path leads to once every symbolic link is followed, when it is an executable
// regular file.
std::optional<std::filesystem::path> executable_file(const std::filesystem::path& path) {
  std::error_code error;
  // A missing file, a dangling link and a loop of links are all reported through `error`, so they
  // count as not found and throw nothing.
  auto target = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(target, error) || error) return std::nullopt;
  if (::access(target.c_str(), X_OK) != 0) return std::nullopt;
  return target;
}

// Keeps the absolute folders of a colon-joined list in their order: "/usr/bin::bin:/opt/x" gives
// /usr/bin and /opt/x. The last part has no colon after it, so it is handled before the return.
std::vector<std::filesystem::path> split_search_path(std::string_view text) {
  std::vector<std::filesystem::path> folders;
  while (true) {
    auto colon = text.find(':');
    auto part = text.substr(0, colon);
    // An empty entry means the working folder, which is no place to look for a browser.
    if (!part.empty() && part.front() == '/') folders.emplace_back(part);
    if (colon == std::string_view::npos) return folders;
    text.remove_prefix(colon + 1);
  }
}

// The first desktop file id listed for https links in a mimeapps.list file.
std::optional<std::string> https_entry(const std::filesystem::path& file) {
  // Read through the platform's own call: a file stream's descriptor would be inherited by a
  // program started meanwhile.
  auto bytes = read_file_bytes(file);
  // A file that is missing or cannot be read counts like one without an entry, and the caller goes
  // on to the next list.
  if (!bytes) return std::nullopt;
  std::istringstream in(*bytes);
  std::string line;
  bool in_defaults = false;
  constexpr std::string_view key = "x-scheme-handler/https=";
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      // Any other header ends the section, so the same key under another heading is not taken for
      // the default.
      in_defaults = line.starts_with("[Default Applications]");
      continue;
    }
    if (!in_defaults || !line.starts_with(key)) continue;
    auto value = line.substr(key.size());
    // "google-chrome.desktop;other.desktop;" gives "google-chrome.desktop". Without a semicolon,
    // find gives npos and the whole value stays.
    value = value.substr(0, value.find(';'));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

class LinuxBrowsers final : public Browsers {
 public:
  explicit LinuxBrowsers(BrowserPlaces places) : places_(std::move(places)) {}

  std::optional<std::filesystem::path> find_executable(std::string_view id) override {
    for (const auto& browser : kCandidates) {
      if (browser.id != id) continue;
      // Folders form the outer loop: an earlier folder wins over an earlier command name, as in a
      // shell's search.
      for (const auto& folder : split_search_path(places_.search_path)) {
        for (auto command : browser.commands) {
          if (auto found = executable_file(folder / command)) return found;
        }
      }
      return executable_file(places_.opt / browser.under_opt);
    }
    return std::nullopt;
  }

  std::string https_handler() override {
    for (const auto& file : places_.mime_lists) {
      auto entry = https_entry(file);
      // The first list with an entry decides, even when its program is not in the table; the
      // desktop file id itself is then the answer.
      if (!entry) continue;
      for (const auto& browser : kCandidates) {
        if (entry->starts_with(browser.desktop_prefix)) return std::string(browser.prog_id);
      }
      return *entry;
    }
    return {};
  }

 private:
  BrowserPlaces places_;
};

// A relative value counts as unset. The result is empty when HOME is no absolute path either,
// which callers must test before appending to it.
std::filesystem::path home_folder(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? std::filesystem::path(home) / fallback
                                           : std::filesystem::path();
}

}  // namespace

BrowserPlaces session_browser_places() {
  BrowserPlaces places;
  const char* path = std::getenv("PATH");
  places.search_path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  places.opt = "/opt";
  // The order of the pushes is the order of precedence in https_handler: the user's configuration,
  // the system's, then the user's data folder.
  if (auto config = home_folder("XDG_CONFIG_HOME", ".config"); !config.empty()) {
    places.mime_lists.push_back(config / "mimeapps.list");
  }
  const char* config_dirs = std::getenv("XDG_CONFIG_DIRS");
  for (const auto& folder :
       split_search_path(config_dirs && *config_dirs ? config_dirs : "/etc/xdg")) {
    places.mime_lists.push_back(folder / "mimeapps.list");
  }
  if (auto data = home_folder("XDG_DATA_HOME", ".local/share"); !data.empty()) {
    places.mime_lists.push_back(data / "applications" / "mimeapps.list");
  }
  return places;
}

std::unique_ptr<Browsers> browsers_in(BrowserPlaces places) {
  return std::make_unique<LinuxBrowsers>(std::move(places));
}

std::unique_ptr<Browsers> system_browsers() {
  return browsers_in(session_browser_places());
}

}  // namespace platform
