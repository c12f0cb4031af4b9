// Autostart through the current user's Run key.
#include "platform/autostart.h"

#include "platform/win32/registry.h"

namespace platform {
namespace {

class RunKeyAutostart final : public Autostart {
 public:
  std::expected<void, std::string> set_autostart() override {
    auto executable = win32::executable_path();
    if (!executable) return std::unexpected(executable.error());
    // Quoted whether or not the path holds spaces: the whole path is the program.
    return win32::write_user_string(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                    L"Kavitel", L"\"" + executable->wstring() + L"\" --background");
  }
};

}  // namespace

std::unique_ptr<Autostart> system_autostart() {
  return std::make_unique<RunKeyAutostart>();
}

}  // namespace platform
