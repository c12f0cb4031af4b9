/*
 * Finds the supported browsers, picks a default among them and opens pages for the web UI. Browser
 * details sit in tables read by position, so the enums and the arrays must keep the same order.
 * Extension and shelf pages start a chosen browser's executable with the address as its argument,
 * while help links go to the desktop's own link handling. Installation is looked up anew on each
 * call, and no state is kept between calls.
 */
#include "main/links.h"

#include "native/extension_files.h"

namespace app {
namespace {

struct BrowserFacts {
  std::string_view name;
  std::string_view extensions_url;
};

// Row i describes the browser `kBrowserIds[i]`; a browser added to one table needs its row at the
// same place in the other.
constexpr std::array<BrowserFacts, 3> kBrowserFacts = {{
    {"Google Chrome", "chrome://extensions/"},
    {"Microsoft Edge", "edge://extensions/"},
    {"Яндекс Браузер", "browser://extensions/"},
}};

// One address per help target, in the order of `kHelpTargets`.
constexpr std::array<std::string_view, 8> kHelpAddresses = {
    "https://t.me/kavitel_support",
    "https://max.ru/kavitel_support",
    "https://t.me/kavitel_news",
    "https://max.ru/kavitel_news",
    "",  // the build's Ozon origin, below
    "https://support.google.com/chrome_webstore/answer/2664769",
    "https://learn.microsoft.com/microsoft-edge/extensions-chromium/getting-started/"
    "extension-sideloading",
    "https://browser.yandex.ru/help/personalization/extensions.html",
};

// The enum's number serves as the table position, so its values must run chrome 0, edge 1, yandex
// 2.
std::size_t index_of(polka::Browser browser) {
  return static_cast<std::size_t>(browser);
}

}  // namespace

std::optional<std::filesystem::path> find_browser_exe(platform::Browsers& browsers,
                                                      polka::Browser browser) {
  return browsers.find_executable(kBrowserIds[index_of(browser)]);
}

polka::Browser default_browser(platform::Browsers& browsers) {
  auto handler = browsers.https_handler();
  auto preferred = polka::Browser::chrome;
  // The handler is matched by its prefix: "MSEdgeHTM" gives Edge, while an unrecognised or empty
  // handler leaves Chrome preferred.
  if (handler.starts_with("MSEdge")) preferred = polka::Browser::edge;
  if (handler.starts_with("Yandex")) preferred = polka::Browser::yandex;
  // The handler alone does not prove that the executable can be found. With Yandex as handler but
  // only Edge found, the loop below tries Chrome, then returns Edge.
  if (find_browser_exe(browsers, preferred)) return preferred;
  for (auto browser : {polka::Browser::chrome, polka::Browser::edge, polka::Browser::yandex}) {
    if (find_browser_exe(browsers, browser)) return browser;
  }
  // With no browser found the answer is still Chrome; the opening functions look the executable up
  // again and report it missing.
  return polka::Browser::chrome;
}

// Only the browser depends on the machine; the other fields keep the values `polka::Config` gives
// itself.
polka::Config default_polka_config(platform::Browsers& browsers) {
  polka::Config config;
  config.browser = default_browser(browsers);
  return config;
}

json::Value extension_browser_entries(platform::Browsers& browsers) {
  json::Array entries;
  for (std::size_t i = 0; i < kBrowserIds.size(); ++i) {
    bool installed = browsers.find_executable(kBrowserIds[i]).has_value();
    entries.emplace_back(json::Object{
        {"id", kBrowserIds[i]},
        {"name", kBrowserFacts[i].name},
        {"installed", installed},
        {"extensions_url", kBrowserFacts[i].extensions_url},
    });
  }
  return entries;
}

std::expected<void, std::string> open_extension_browser(platform::Browsers& browsers,
                                                        platform::Launcher& launcher,
                                                        polka::Browser browser) {
  auto executable = find_browser_exe(browsers, browser);
  if (!executable) {
    return std::unexpected(
        "Выбранный браузер не установлен. Выберите другой браузер или скопируйте адрес страницы "
        "расширений.");
  }
  // The browser is started directly because `open_link` would leave the choice of browser to the
  // desktop.
  auto started =
      launcher.start(*executable, std::string(kBrowserFacts[index_of(browser)].extensions_url));
  if (!started) return std::unexpected("Не удалось открыть браузер: " + started.error());
  return {};
}

std::string help_address(HelpTarget target) {
  // Ozon is answered before the lookup because its address depends on the build; the other targets
  // use their enum number, so `chrome` reads entry 5.
  if (target == HelpTarget::ozon) return std::string(native::ozon_origin()) + "/";
  return std::string(kHelpAddresses[static_cast<std::size_t>(target)]);
}

// The path is appended with its own leading slash, so the origin must come without a trailing one.
std::string ozon_shelf_page_address() {
  return std::string(native::ozon_origin()) + "/outbound/selection?ozon_polka_watch=1";
}

std::expected<void, std::string> open_ozon_shelf_page(platform::Browsers& browsers,
                                                      platform::Launcher& launcher,
                                                      polka::Browser browser) {
  auto executable = find_browser_exe(browsers, browser);
  if (!executable) return std::unexpected("Выбранный браузер не установлен.");
  // The system's own description stays out of this sentence.
  if (!launcher.start(*executable, ozon_shelf_page_address())) {
    return std::unexpected("Не удалось открыть Ozon Полку.");
  }
  return {};
}

std::expected<void, std::string> open_help_link(platform::Launcher& launcher, HelpTarget target) {
  auto opened = launcher.open_link(help_address(target));
  if (!opened) return std::unexpected("Не удалось открыть ссылку: " + opened.error());
  return {};
}

}  // namespace app
