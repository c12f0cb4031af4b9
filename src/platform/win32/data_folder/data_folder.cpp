/*
 * Locates the user's application data folders, locks files between processes and copies a file to
 * a name that must still be free. A lock is an open handle with share mode zero, so it ends when
 * its object is destroyed or the process exits. The copy creates its target first and removes it
 * again when a later step fails.
 */
#include "platform/data_folder.h"

#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/environment.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"

namespace platform {
namespace {

std::expected<void, std::string> copy_bytes(HANDLE source, HANDLE target) {
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(source, buffer, sizeof buffer, &n, nullptr))
      return std::unexpected(win32::last_error_text());
    if (n == 0) return {};
    // WriteFile may take fewer bytes than asked, so the rest of the piece is offered again from
    // where it stopped.
    for (DWORD written = 0; written < n;) {
      DWORD w = 0;
      if (!WriteFile(target, buffer + written, n - written, &w, nullptr)) {
        return std::unexpected(win32::last_error_text());
      }
      written += w;
    }
  }
}

// The open handle is the lock: no other open of the file is shared with it.
class HandleLock final : public FileLock {
 public:
  explicit HandleLock(win32::Handle file) : file_(std::move(file)) {}

 private:
  win32::Handle file_;
};

class SharingLocks final : public FileLocks {
 public:
  // The handle is not inherited, so a program started later never holds the lock.
  std::expected<std::unique_ptr<FileLock>, std::string> lock(
      const std::filesystem::path& file) override {
    // OPEN_ALWAYS creates a missing file, so the path need not exist beforehand, though its folder
    // must.
    win32::Handle opened(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (opened) return std::make_unique<HandleLock>(std::move(opened));
    // A lock held elsewhere comes back as a null pointer, not as an error, so a caller has three
    // results to tell apart.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return nullptr;
    return std::unexpected(win32::last_error_text());
  }
};

}  // namespace

std::shared_ptr<FileLocks> system_file_locks() {
  return std::make_shared<SharingLocks>();
}

std::optional<std::filesystem::path> local_app_data() {
  return win32::environment_variable(L"LOCALAPPDATA");
}

std::vector<std::filesystem::path> app_data_folders() {
  std::vector<std::filesystem::path> folders;
  for (const wchar_t* name : {L"APPDATA", L"LOCALAPPDATA"}) {
    if (auto folder = win32::environment_variable(name)) folders.emplace_back(*folder);
  }
  return folders;
}

std::expected<CopyOutcome, std::string> copy_to_new_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  // CREATE_NEW tests for the name and takes it in one step, so two copies to the same target
  // cannot both succeed.
  win32::Handle target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target) {
    if (GetLastError() == ERROR_FILE_EXISTS) return CopyOutcome::target_exists;
    return std::unexpected(win32::last_error_text());
  }
  auto copied = [&]() -> std::expected<void, std::string> {
    win32::Handle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) return std::unexpected(win32::last_error_text());
    if (auto bytes = copy_bytes(source.get(), target.get()); !bytes) return bytes;
    if (!FlushFileBuffers(target.get())) return std::unexpected(win32::last_error_text());
    return {};
  }();
  if (!copied) {
    // The handle shares nothing, so the deletion would fail while it is still open.
    target.reset();
    remove_file_quietly(to);
    return std::unexpected(copied.error());
  }
  return CopyOutcome::copied;
}

}  // namespace platform
