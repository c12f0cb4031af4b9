#include "platform/native_hosts.h"

#include "platform/win32/registry/registry.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

const wchar_t* browser_key(HostBrowser browser) {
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

// The browser's key HKCU\Software\<browser>\NativeMessagingHosts\<host> names the manifest file,
// which the caller has written; the manifest's text is not needed here.
class RegistryNativeHosts final : public NativeHostRegistrar {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() override {
    return win32::running_executable();
  }

  std::expected<void, std::string> register_host(HostBrowser browser, std::string_view host_name,
                                                 const std::filesystem::path& manifest,
                                                 std::string_view) override {
    const std::wstring key = std::wstring(L"Software\\") + browser_key(browser) +
                             L"\\NativeMessagingHosts\\" + win32::wide_of(host_name);
    // Through UTF-8, which turns an unpaired surrogate into U+FFFD: the browser reads the value
    // as Unicode text.
    return win32::set_user_string(key, L"", win32::wide_of(win32::utf8_of_wide(manifest.native())));
  }
};

}  // namespace

std::unique_ptr<NativeHostRegistrar> system_native_host_registrar() {
  return std::make_unique<RegistryNativeHosts>();
}

}  // namespace platform
