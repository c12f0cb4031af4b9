// The background update task: checks at start and then hourly, and installs a downloaded update
// by itself when automatic installation is on and printing has been quiet for a while.
#pragma once

#include <chrono>
#include <functional>

#include "state/app_state.h"
#include "updates/update_check.h"

namespace app {

// One pass at the facility's current time: the check when none has run since start or the last
// one ended an hour ago or more, then the automatic installation when it is due. Outcomes show
// in the update view only.
void update_pass(state::AppState& state, const updates::UpdateFacility& facility);

// Passes 15 s apart, forever, the first at once.
[[noreturn]] void update_task(state::AppState& state, const updates::UpdateFacility& facility,
                              const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace app
