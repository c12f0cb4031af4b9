/*
 * Registers a native messaging host for a browser by writing its manifest into that browser's
 * folder under the user's configuration folder, and finds the path of the running program.
 * register_host joins the folder from config_home with the browser's own, creates it, writes a
 * temporary file and moves it over the target. The first step that fails ends the call with its
 * error.
 */
#include "platform/native_hosts.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace platform {
namespace {

// The browsers' own folders under the user's configuration folder.
std::string_view browser_folder(HostBrowser browser) {
  switch (browser) {
    case HostBrowser::chrome:
      return "google-chrome";
    case HostBrowser::edge:
      return "microsoft-edge";
    case HostBrowser::yandex:
      return "yandex-browser";
    case HostBrowser::chromium:
      return "chromium";
  }
  return "chromium";
}

std::expected<std::filesystem::path, std::string> config_home() {
  // XDG_CONFIG_HOME wins over HOME; an unset, empty or relative value is passed over.
  for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') continue;
    std::filesystem::path path = value;
    // Only HOME gets the suffix: /home/u gives /home/u/.config, while XDG_CONFIG_HOME=/cfg stays
    // /cfg.
    return name[0] == 'H' ? path / ".config" : path;
  }
  return std::unexpected(std::string("Не найдена папка настроек пользователя (XDG_CONFIG_HOME)."));
}

class LinuxRegistrar final : public NativeHostRegistrar {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() override {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    // readlink cuts a long path without an error, so a completely filled buffer of 4096 bytes may
    // hold only part of it and is refused.
    if (static_cast<std::size_t>(n) == buffer.size()) {
      return std::unexpected(os_error_text(ENAMETOOLONG));
    }
    buffer.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buffer);
  }

  std::expected<void, std::string> register_host(HostBrowser browser, std::string_view host_name,
                                                 const std::filesystem::path&,
                                                 std::string_view manifest_json) override {
    auto home = config_home();
    if (!home) return std::unexpected(home.error());
    auto folder = *home / browser_folder(browser) / "NativeMessagingHosts";
    if (auto created = create_folders(folder); !created) return created;
    // A browser reading the folder meanwhile sees the old manifest or the new one, never half.
    auto target = folder / (std::string(host_name) + ".json");
    // In the target's own folder, so the move stays within one file system; the random part keeps
    // simultaneous registrations from writing to the same file.
    auto temporary = folder / ("." + std::string(host_name) + "." + uuid_v4() + ".tmp");
    if (auto written = write_durably(temporary, manifest_json); !written) return written;
    if (auto moved = replace_file(temporary, target); !moved) {
      remove_file_quietly(temporary);
      return moved;
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<NativeHostRegistrar> system_native_host_registrar() {
  return std::make_unique<LinuxRegistrar>();
}

}  // namespace platform
