#include "platform/autostart.h"

#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

// The current user's Run value "Kavitel": the quoted path of the running executable, then
// " --background".
class RunKeyAutostart final : public Autostart {
 public:
  std::expected<void, std::string> set_autostart() override {
    auto executable = win32::running_executable();
    if (!executable) return std::unexpected(executable.error());
    return win32::set_user_string(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Kavitel",
                                  L"\"" + executable->native() + L"\" --background");
  }
};

}  // namespace

std::unique_ptr<Autostart> system_autostart() {
  return std::make_unique<RunKeyAutostart>();
}

}  // namespace platform
