// The one-time start-up of the window application, run by the shell on the main thread once
// the hidden main window exists.
#pragma once

#include <expected>
#include <string>

#include "main/services.h"

namespace app {

struct SetupData {
  bool custom_data_dir = false;  // the start had "--data-dir"
  bool background = false;       // the start had "--background"
};

// Applies the saved zoom and theme (where the shell has the main window), registers autostart,
// builds the tray, starts the workers, opens the Ozon shelf page when the shelf settings ask for
// it and an extension is paired, and shows the main window unless the start was hidden. Failure
// (the zoom, the theme, the tray or a worker that could not start) ends the application.
std::expected<void, std::string> setup_app(Services& services, const SetupData& data);

}  // namespace app
