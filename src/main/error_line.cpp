/*
 * Moves the given text into the shared state within one lock scope.
 */
#include "main/error_line.h"

namespace app {

void show_error_line(state::AppState& state, std::string text) {
  std::lock_guard lock(state.main_lock);
  state.shared.bridge_error = std::move(text);
}

}  // namespace app
