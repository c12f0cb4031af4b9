// The browser look-up of the Windows port (App Paths, the https ProgId), still to be written: it
// finds nothing, never a browser it did not look for.
#include "platform/browsers.h"

namespace platform {
namespace {

class PendingBrowsers final : public Browsers {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view) override {
    return std::nullopt;
  }
  std::string https_handler() override { return {}; }
};

}  // namespace

std::unique_ptr<Browsers> system_browsers() {
  return std::make_unique<PendingBrowsers>();
}

}  // namespace platform
