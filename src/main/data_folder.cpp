/*
 * Resolves, seeds and locks the data folder. Taking over the preview files and locking each create
 * the folder themselves, so neither relies on the other having run. Failures come back as text for
 * the caller to show.
 */
#include "main/data_folder.h"

#include "json/utf8.h"
#include "platform/files.h"
#include "state/app_state.h"

namespace app {

std::expected<std::filesystem::path, std::string> default_data_dir() {
  auto base = platform::local_app_data();
  if (!base) return std::unexpected("LOCALAPPDATA is required");
  return *base / "Kavitel";
}

std::expected<void, std::string> import_preview_files(const std::filesystem::path& data_dir) {
  auto base = platform::local_app_data();
  // Without a local data folder there is no preview folder to look in; that counts as success, and
  // `data_dir` is not created here.
  if (!base) return {};
  auto preview = *base / "Kavitel Preview";
  if (auto created = platform::create_folders(data_dir); !created) return created;
  for (const std::string_view name : {state::kSettingsFile, state::kClientsFile}) {
    std::error_code error;
    // The error_code overload does not throw, so an absent or unreachable file is simply skipped.
    if (!std::filesystem::is_regular_file(preview / name, error)) continue;
    auto copied = platform::copy_to_new_file(preview / name, data_dir / name);
    if (!copied) return std::unexpected(copied.error());
  }
  return {};
}

std::expected<std::unique_ptr<platform::FileLock>, std::string> lock_data_dir(
    const std::filesystem::path& data_dir, platform::FileLocks& locks) {
  const std::string folder = utf8::repaired(platform::utf8_of(data_dir));
  const auto failed = [&folder](const std::string& text) {
    return std::unexpected("Не удалось открыть папку данных " + folder + ": " + text);
  };
  if (auto created = platform::create_folders(data_dir); !created) return failed(created.error());
  auto locked = locks.lock(data_dir / kLockFile);
  if (!locked) return failed(locked.error());
  // An error above means the attempt itself failed; a null lock means the folder is already held
  // elsewhere.
  if (!*locked) {
    return std::unexpected("Кавител уже работает с папкой данных " + folder +
                           " в другом сеансе: закройте его там и запустите Кавител снова.");
  }
  return std::move(*locked);
}

}  // namespace app
