// Autostart through the XDG autostart folder: $XDG_CONFIG_HOME/autostart/kavitel.desktop.
#include "platform/linux/autostart/autostart.h"

#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace platform {
namespace {

std::expected<std::filesystem::path, std::string> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::unexpected(os_error_text(ENOENT));
  return std::filesystem::path(home) / ".config";
}

std::expected<std::string, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return utf8_of(path);
}

// One argument of the Exec line: in double quotes, with ", `, $ and \ escaped.
std::string exec_argument(std::string_view argument) {
  std::string text = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

// The file format's string escapes, and "%%" for a literal percent sign (field codes).
std::string escaped(std::string_view line) {
  std::string value;
  for (char c : line) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// GLib looks the program up before it expands field codes, so it refuses an entry whose program
// path holds "%"; such a path is handed to the shell as an argument instead.
std::string exec_value(const std::string& executable) {
  if (executable.find('%') == std::string::npos) {
    return escaped(exec_argument(executable) + " --background");
  }
  return escaped("/bin/sh -c " + exec_argument("exec \"$0\" --background") + " " +
                 exec_argument(executable));
}

class XdgAutostart final : public Autostart {
 public:
  std::expected<void, std::string> set_autostart() override {
    auto home = config_home();
    if (!home) return std::unexpected(home.error());
    auto executable = executable_path();
    if (!executable) return std::unexpected(executable.error());
    const auto folder = *home / "autostart";
    if (auto made = create_folders(folder); !made) return made;
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Кавител\nExec=" + exec_value(*executable) +
        "\nX-GNOME-Autostart-enabled=true\n";
    const auto target = folder / "kavitel.desktop";
    const auto temporary = folder / ("kavitel." + uuid_v4() + ".tmp");
    if (auto written = write_durably(temporary, entry); !written) return written;
    auto moved = replace_file(temporary, target);
    if (!moved) remove_file_quietly(temporary);
    return moved;
  }
};

}  // namespace

std::string autostart_exec_value(const std::string& executable) {
  return exec_value(executable);
}

std::unique_ptr<Autostart> system_autostart() {
  return std::make_unique<XdgAutostart>();
}

}  // namespace platform
