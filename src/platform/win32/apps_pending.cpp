// Facilities of the Windows port still to be written. Each answers every call with a failure
// (ERROR_CALL_NOT_IMPLEMENTED), never with a success it did not achieve; look-ups find nothing.
#include <windows.h>

#include "platform/browsers.h"
#include "platform/launcher.h"
#include "platform/native_hosts.h"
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

class Win32NativeHostRegistrar final : public NativeHostRegistrar {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (size == 0) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
      if (size < path.size()) {
        path.resize(size);
        return std::filesystem::path(path);
      }
      path.resize(path.size() * 2);
    }
  }
  std::expected<void, std::string> register_host(HostBrowser, std::string_view,
                                                 const std::filesystem::path&,
                                                 std::string_view) override {
    return not_implemented();
  }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() {
  return std::make_unique<PendingLauncher>();
}

std::unique_ptr<Browsers> system_browsers() {
  return std::make_unique<PendingBrowsers>();
}

std::unique_ptr<NativeHostRegistrar> system_native_host_registrar() {
  return std::make_unique<Win32NativeHostRegistrar>();
}

}  // namespace platform
