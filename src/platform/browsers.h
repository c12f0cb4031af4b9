// Finding the installed Chromium-family browsers and the desktop's default browser.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Browsers {
 public:
  virtual ~Browsers() = default;

  // The executable of the browser `id` ("chrome", "edge" or "yandex"), or nothing when it is not
  // installed. Never fails: every error only moves on to the next place to look.
  virtual std::optional<std::filesystem::path> find_executable(std::string_view id) = 0;

  // The identifier of the program that opens https links, in the form Windows gives it
  // ("ChromeHTML", "MSEdgeHTM", "YandexHTML", ...); empty when it cannot be read.
  virtual std::string https_handler() = 0;
};

std::unique_ptr<Browsers> system_browsers();

}  // namespace platform
