// Installing a downloaded update without cutting a print short.
#include <algorithm>

#include "state/app_state.h"

namespace state {

namespace {

constexpr std::int64_t kQuietSeconds = 15;

}  // namespace

bool printing_quiet(AppState& state, std::int64_t now) {
  std::lock_guard lock(state.main_lock);
  return std::ranges::none_of(state.shared.jobs, [now](const Job& job) {
    return is_pending(job) || job_age(now, job.created_at) < kQuietSeconds;
  });
}

std::expected<void, std::string> install_pending_update(AppState& state,
                                                        platform::SelfInstaller& installer,
                                                        std::int64_t now) {
  updates::Updater& updater = *state.updater;
  updates::PendingUpdate update;
  {
    std::lock_guard lock(state.main_lock);
    if (std::ranges::any_of(state.shared.jobs, is_pending)) {
      return std::unexpected("Дождитесь завершения печати. Обновление уже загружено.");
    }
    {
      std::lock_guard updater_lock(updater.lock);
      if (!updater.pending) return std::unexpected("Нет загруженного обновления.");
      update = *updater.pending;
    }
    // Set under the main lock after the queue was found empty: no job slips in between.
    if (updater.install_started.exchange(true)) {
      return std::unexpected("Обновление уже устанавливается.");
    }
  }
  updates::set_update_status(updater, "installing",
                             "Устанавливаем обновление. Кавител откроется автоматически…");
  const auto installed = installer.install(*update.package, update.version);
  // The new program did not start: this one prints on.
  {
    std::lock_guard lock(updater.lock);
    updater.install_failed_at = now;
  }
  updater.install_started = false;
  std::string message = "Не удалось начать установку. Попробуйте ещё раз.";
  if (!installed && !installed.error().empty()) message += " " + installed.error();
  updates::set_update_status(updater, "ready", std::move(message));
  return std::unexpected("Не удалось запустить установку обновления.");
}

}  // namespace state
