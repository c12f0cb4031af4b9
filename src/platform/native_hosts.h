// Registration of the native messaging host with the Chromium-family browsers.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The browsers the host is registered with, in the order of registration.
enum class HostBrowser { chrome, edge, yandex, chromium };
inline constexpr std::array<HostBrowser, 4> kHostBrowsers = {
    HostBrowser::chrome, HostBrowser::edge, HostBrowser::yandex, HostBrowser::chromium};

class NativeHostRegistrar {
 public:
  virtual ~NativeHostRegistrar() = default;

  // The full path of the running executable. Failure: the system's description.
  virtual std::expected<std::filesystem::path, std::string> executable_path() = 0;

  // Makes `browser` find the host `host_name` through the manifest file `manifest`, whose
  // content is `manifest_json` (Windows: the browser's NativeMessagingHosts key names the file;
  // here the browser's NativeMessagingHosts folder gets a copy named "<host_name>.json").
  // Failure: the system's description.
  virtual std::expected<void, std::string> register_host(HostBrowser browser,
                                                         std::string_view host_name,
                                                         const std::filesystem::path& manifest,
                                                         std::string_view manifest_json) = 0;
};

std::unique_ptr<NativeHostRegistrar> system_native_host_registrar();

}  // namespace platform
