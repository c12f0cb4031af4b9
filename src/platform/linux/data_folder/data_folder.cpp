#include "platform/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unicode.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path = value;
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Closes whichever of the two files is open.
class CopyFiles {
 public:
  ~CopyFiles() {
    if (source >= 0) ::close(source);
    if (target >= 0) ::close(target);
  }
  int source = -1;
  int target = -1;
};

std::expected<void, std::string> copy_bytes(int source, int target) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return {};
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(target, buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(os_error_text(errno));
      written += w;
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (const char* value = std::getenv("LOCALAPPDATA"); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  if (auto data_home = absolute_variable("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::vector<std::filesystem::path> app_data_folders() {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
    const char* value = std::getenv(name);
    // Valid UTF-8 exactly when reading it as characters changes nothing.
    if (value != nullptr && to_utf8(utf8_chars(value)) == value) folders.emplace_back(value);
  }
  return folders;
}

std::expected<CopyOutcome, std::string> copy_to_new_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  CopyFiles files;
  files.target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (files.target < 0) {
    if (errno == EEXIST) return CopyOutcome::target_exists;
    return std::unexpected(os_error_text(errno));
  }
  auto copied = [&]() -> std::expected<void, std::string> {
    files.source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (files.source < 0) return std::unexpected(os_error_text(errno));
    if (auto bytes = copy_bytes(files.source, files.target); !bytes) return bytes;
    if (::fsync(files.target) != 0) return std::unexpected(os_error_text(errno));
    return {};
  }();
  if (!copied) {
    ::close(files.target);
    files.target = -1;
    remove_file_quietly(to);
    return std::unexpected(copied.error());
  }
  return CopyOutcome::copied;
}

}  // namespace platform
