// The browsers this program works with, and the programs and links it opens for the web UI.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/browsers.h"
#include "platform/launcher.h"
#include "polka/shelf.h"

namespace app {

// In the order of every browser list: chrome, edge, yandex.
inline constexpr std::array<std::string_view, 3> kBrowserIds = {"chrome", "edge", "yandex"};

std::optional<std::filesystem::path> find_browser_exe(platform::Browsers& browsers,
                                                      polka::Browser browser);

// The desktop's default browser when it is one of ours and installed, else the first installed
// one, else chrome.
polka::Browser default_browser(platform::Browsers& browsers);

// The shelf assistant's settings before the operator changes any.
polka::Config default_polka_config(platform::Browsers& browsers);

// `extension_browsers`: the three browsers with whether each is installed.
json::Value extension_browser_entries(platform::Browsers& browsers);

// `open_extension_browser`: the browser on its extensions page.
std::expected<void, std::string> open_extension_browser(platform::Browsers& browsers,
                                                        platform::Launcher& launcher,
                                                        polka::Browser browser);

enum class HelpTarget { support, max, telegram_channel, max_channel, ozon, chrome, edge, yandex };
inline constexpr std::array<std::string_view, 8> kHelpTargets = {
    "support", "max", "telegram_channel", "max_channel", "ozon", "chrome", "edge", "yandex"};

std::string help_address(HelpTarget target);

// The Ozon outbound-selection page marked for the extension's watch tab.
std::string ozon_shelf_page_address();

// `open_polka` and the start-up: the chosen browser on the Ozon shelf page.
std::expected<void, std::string> open_ozon_shelf_page(platform::Browsers& browsers,
                                                      platform::Launcher& launcher,
                                                      polka::Browser browser);

// `open_help_link`: the target's address in the default browser.
std::expected<void, std::string> open_help_link(platform::Launcher& launcher, HelpTarget target);

}  // namespace app
