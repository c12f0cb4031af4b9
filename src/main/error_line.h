// The window's global error line (`bridge_error`).
#pragma once

#include <string>

#include "state/app_state.h"

namespace app {

// Replaces the line under the main lock; the last text stands.
void show_error_line(state::AppState& state, std::string text);

}  // namespace app
