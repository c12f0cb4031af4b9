#include "main/update_task.h"

namespace app {
namespace {

constexpr std::int64_t kCheckEverySeconds = 3600;
constexpr std::chrono::seconds kPassEvery{15};

// A clock behind the last check gives a negative difference: no check until it catches up.
bool check_due(const updates::UpdateView& view, std::int64_t now) {
  return view.checked_at == 0 || now - view.checked_at >= kCheckEverySeconds;
}

// A failed installation is tried again by itself only as often as the check runs: each try
// writes the whole package out anew.
bool install_due(updates::Updater& updater, std::int64_t now) {
  std::lock_guard lock(updater.lock);
  return updater.install_failed_at == 0 || now - updater.install_failed_at >= kCheckEverySeconds;
}

}  // namespace

void update_pass(state::AppState& state, const updates::UpdateFacility& facility) {
  if (check_due(updates::get_update_view(*state.updater), facility.now())) {
    (void)updates::run_update_check(*state.updater, facility);
  }
  const updates::UpdateView view = updates::get_update_view(*state.updater);
  if (view.automatic && view.state == "ready" && install_due(*state.updater, facility.now()) &&
      state::printing_quiet(state, facility.now())) {
    (void)state::install_pending_update(state, *facility.installer, facility.now());
  }
}

void update_task(state::AppState& state, const updates::UpdateFacility& facility,
                 const std::function<void(std::chrono::seconds)>& sleep) {
  for (;;) {
    update_pass(state, facility);
    sleep(kPassEvery);
  }
}

}  // namespace app
