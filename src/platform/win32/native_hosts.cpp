// Native messaging hosts: each browser's key under HKEY_CURRENT_USER names the manifest file.
#include "platform/native_hosts.h"

#include "platform/win32/registry.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

std::wstring_view browser_key(HostBrowser browser) {
  switch (browser) {
    case HostBrowser::chrome:
      return L"Google\\Chrome";
    case HostBrowser::edge:
      return L"Microsoft\\Edge";
    case HostBrowser::yandex:
      return L"Yandex\\YandexBrowser";
    case HostBrowser::chromium:
      return L"Chromium";
  }
  return L"Chromium";
}

class Win32NativeHostRegistrar final : public NativeHostRegistrar {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() override {
    return win32::executable_path();
  }

  std::expected<void, std::string> register_host(HostBrowser browser, std::string_view host_name,
                                                 const std::filesystem::path& manifest,
                                                 std::string_view) override {
    const std::wstring key = L"Software\\" + std::wstring(browser_key(browser)) +
                             L"\\NativeMessagingHosts\\" + win32::wide_of(host_name);
    // Through UTF-8 and back: a lone surrogate of the path becomes U+FFFD, as in the manifest.
    const std::wstring path = win32::wide_of(win32::utf8_of_wide(manifest.wstring()));
    return win32::write_user_string(key, L"", path);
  }
};

}  // namespace

std::unique_ptr<NativeHostRegistrar> system_native_host_registrar() {
  return std::make_unique<Win32NativeHostRegistrar>();
}

}  // namespace platform
