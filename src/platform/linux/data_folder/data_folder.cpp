/*
 * Locates the application data folders, takes exclusive file locks and copies a file to a name
 * that is still free. The folder look-ups read environment variables and create nothing. A lock is
 * an open descriptor: FlockLocks opens and locks the file, and the FlockLock it returns keeps the
 * descriptor until it is destroyed. copy_to_new_file creates its target before it opens the
 * source, so an existing target is reported even when the source is missing.
 */
#include "platform/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/os_error.h"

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

// Succeeds once a read gives 0, the end of the source. A write may take less than it was given: of
// 8192 bytes read, 5000 may go first, and the inner loop then sends the other 3192 from buffer +
// 5000.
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

// The open file description holds the lock; an exec (the update's install) closes it.
class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  // Closing the descriptor releases the lock. The file stays in place, so the next caller locks
  // the same one.
  ~FlockLock() override { ::close(fd_); }
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;

 private:
  int fd_;
};

class FlockLocks final : public FileLocks {
 public:
  // Never follows a link, nor waits on a pipe at the file's place.
  std::expected<std::unique_ptr<FileLock>, std::string> lock(
      const std::filesystem::path& file) override {
    const int fd =
        ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FlockLock>(fd);
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Held elsewhere is a success with a null pointer, so callers must test the pointer too. As
    // the lock belongs to one open of the file, a second call in this same process also gets null
    // while the first lock lives.
    if (error == EWOULDBLOCK) return nullptr;
    return std::unexpected(os_error_text(error));
  }
};

}  // namespace

std::shared_ptr<FileLocks> system_file_locks() {
  return std::make_shared<FlockLocks>();
}

std::optional<std::filesystem::path> local_app_data() {
  if (const char* value = std::getenv("LOCALAPPDATA"); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  if (auto data_home = absolute_variable("XDG_DATA_HOME")) return data_home;
  // With only HOME=/home/u set, this gives /home/u/.local/share.
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::vector<std::filesystem::path> app_data_folders() {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) folders.emplace_back(value);
  }
  return folders;
}

std::expected<CopyOutcome, std::string> copy_to_new_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  CopyFiles files;
  // O_EXCL makes the test for an existing file and the creation one step, so two copies to the
  // same name cannot both succeed.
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
    // Marks the target as closed; otherwise the destructor would close the same number again,
    // which another thread may have been given meanwhile.
    files.target = -1;
    remove_file_quietly(to);
    return std::unexpected(copied.error());
  }
  return CopyOutcome::copied;
}

}  // namespace platform
