/*
 * Runs a single update check from start to finish and leaves its result in the shared updater. The
 * check first claims an atomic flag, then asks the server for a manifest, decides whether the
 * offered version is wanted, downloads the package and verifies its signature. Progress and state
 * go into the view as the work proceeds, in short locked sections, so the view can be read while a
 * download is running. A verified package becomes the pending update, and while one is pending no
 * further check is made. Failures travel back as a sentence, which is both shown in the view and
 * returned to the caller.
 */
#include "updates/update_check.h"

#include <algorithm>

#include "updates/manifest.h"
#include "updates/signature.h"

namespace updates {
namespace {

constexpr std::string_view kNoServer = "Не настроен сервер обновлений.";
constexpr std::string_view kCannotPrepare = "Не удалось подготовить проверку обновлений.";
constexpr std::string_view kCheckFailed = "Не удалось проверить обновления. Повторим через час.";
constexpr std::string_view kBadAddress = "Сервер указал недопустимый адрес обновления.";
constexpr std::string_view kNotVerified =
    "Обновление не прошло проверку подписи или не загрузилось. Текущая версия продолжает "
    "работать.";
constexpr std::string_view kTooLarge = "Файл обновления превышает допустимый размер.";
constexpr std::string_view kCannotInstall = "Не удалось запустить установку обновления.";

std::unexpected<std::string> failure(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// Shown below 100 until the package is verified; 0 while the length is unknown.
std::uint32_t progress_of(std::uint64_t received, std::optional<std::uint64_t> total) {
  // An announced length of zero is treated like an unknown one, which also avoids a division by
  // zero.
  if (!total || *total == 0) return 0;
  // With 50 of 200 bytes received this gives 25; with 200 of 200 the quotient is 100 and is
  // lowered to 99.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(received * 100 / *total, 99));
}

std::expected<std::string, std::string> download(Updater& updater, const UpdateFacility& facility,
                                                 const OfferedUpdate& update) {
  std::uint64_t received = 0;
  auto package = facility.source->fetch(update.url, max_package_bytes,
                                        [&](std::size_t piece, std::optional<std::uint64_t> total) {
                                          // The callback gets the length of one piece, not a
                                          // running sum, so the sum is kept here.
                                          received += piece;
                                          std::lock_guard lock(updater.lock);
                                          updater.view.progress = progress_of(received, total);
                                        });
  if (!package) return failure(package.error() == FetchError::too_large ? kTooLarge : kNotVerified);
  // The version is the one the manifest offered, so a correctly signed package of another version
  // is refused too.
  if (!verify_package(*package, update.signature, facility.public_key, update.version)) {
    return failure(kNotVerified);
  }
  return std::move(*package);
}

// Everything between taking the check and writing its time.
std::expected<void, std::string> check_and_download(Updater& updater,
                                                    const UpdateFacility& facility) {
  set_update_status(updater, "checking", "Проверяем обновления…");
  const auto endpoint = update_endpoint(facility.base_url);
  if (!endpoint) return failure(kNoServer);
  // A build whose key verifies nothing would download packages only to refuse them all.
  if (!public_key_usable(facility.public_key)) return failure(kCannotPrepare);
  const auto manifest = facility.source->fetch(*endpoint, max_manifest_bytes, {});
  if (!manifest) return failure(kCheckFailed);
  const auto offered = read_manifest(*manifest, facility.running);
  if (!offered) return std::unexpected(offered.error());
  // A successful read may still hold no offer, so that is tested before the version is touched. An
  // empty `refused` equals no version and filters nothing.
  if (!*offered || (*offered)->version == facility.refused) {
    set_update_status(updater, "current", "Установлена последняя версия");
    return {};
  }
  const OfferedUpdate& update = **offered;
  if (!package_address_allowed(*endpoint, update.url)) return failure(kBadAddress);
  // A package this program cannot install is never fetched.
  if (!facility.installer->can_replace_self()) return failure(kCannotInstall);
  {
    // The lock ends with this block because set_update_status takes the same non-recursive mutex.
    // Version and notes are filled in first, so a reader who sees "downloading" also finds them.
    std::lock_guard lock(updater.lock);
    updater.view.version = update.version;
    updater.view.notes = update.notes;
    updater.view.progress = 0;
  }
  set_update_status(updater, "downloading", "Загружаем и проверяем новую версию…");
  auto package = download(updater, facility, update);
  if (!package) return std::unexpected(package.error());
  {
    // The package is stored before the state becomes "ready", so nobody who sees that state finds
    // `pending` still unset by this check.
    std::lock_guard lock(updater.lock);
    updater.pending =
        PendingUpdate{.version = update.version,
                      .package = std::make_shared<const std::string>(std::move(*package))};
    updater.view.progress = 100;
  }
  set_update_status(updater, "ready", "Обновление готово. Установим после завершения печати.");
  return {};
}

}  // namespace

void show_missing_server(Updater& updater, const UpdateFacility& facility) {
  if (!update_endpoint(facility.base_url)) {
    set_update_status(updater, "idle", std::string(kNoServer));
  }
}

std::expected<UpdateView, std::string> run_update_check(Updater& updater,
                                                        const UpdateFacility& facility) {
  // The exchange tests and claims the flag in one step. A caller that finds it already set must
  // leave it alone, since it belongs to the running check.
  if (updater.check_running.exchange(true)) return get_update_view(updater);
  bool pending = false;
  {
    // Looked up only after the flag is claimed, so no other check can add a pending update between
    // this test and the download.
    std::lock_guard lock(updater.lock);
    pending = updater.pending.has_value();
  }
  if (pending) {
    updater.check_running = false;
    return get_update_view(updater);
  }
  const auto outcome = check_and_download(updater, facility);
  {
    std::lock_guard lock(updater.lock);
    // The time is recorded for failed checks as well as successful ones; a clock before 1970
    // counts as 0.
    updater.view.checked_at = std::max<std::int64_t>(facility.now(), 0);
  }
  // The error is shown before the next check may begin, so that it never covers that check.
  if (!outcome) set_update_status(updater, "error", outcome.error());
  updater.check_running = false;
  if (!outcome) return std::unexpected(outcome.error());
  return get_update_view(updater);
}

}  // namespace updates
