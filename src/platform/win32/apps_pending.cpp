// Facilities of the Windows port still to be written: starting programs and browser look-up.
// Each call fails (ERROR_CALL_NOT_IMPLEMENTED), never claiming a success it did not achieve;
// look-ups find nothing.
#include <windows.h>

#include "platform/browsers.h"
#include "platform/launcher.h"
#include "platform/os_error.h"

namespace platform {
namespace {

std::unexpected<std::string> not_implemented() {
  return std::unexpected(os_error_text(ERROR_CALL_NOT_IMPLEMENTED));
}

class PendingLauncher final : public Launcher {
 public:
  std::expected<void, std::string> start(const std::filesystem::path&,
                                         const std::string&) override {
    return not_implemented();
  }
  std::expected<void, std::string> start_detached(const std::filesystem::path&,
                                                  const std::string&) override {
    return not_implemented();
  }
  std::expected<void, std::string> open_folder(const std::filesystem::path&) override {
    return not_implemented();
  }
  std::expected<void, std::string> open_link(const std::string&) override {
    return not_implemented();
  }
};

class PendingBrowsers final : public Browsers {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view) override {
    return std::nullopt;
  }
  std::string https_handler() override { return {}; }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() {
  return std::make_unique<PendingLauncher>();
}

std::unique_ptr<Browsers> system_browsers() {
  return std::make_unique<PendingBrowsers>();
}

}  // namespace platform
