// The main window, the tray menu, the second launch and the way out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/services.h"
#include "platform/shell.h"

namespace app {

// Shows, restores and focuses the main window, in this order; each failure is ignored and the
// next request is still made (there is nothing to show before the window exists).
void show_main_window(platform::Shell& shell);

// The tray's menu: "open", "pause" and "exit", with their handler; a left click on the icon
// shows the main window.
platform::TrayMenu tray_menu(Services& services);

// The tray menu's click handler; an id outside the menu is ignored.
void handle_tray_menu(Services& services, std::string_view id);

// A later launch hands its arguments here: the window is shown unless they hold
// "--background". Nothing else of them counts.
void handle_second_launch(platform::Shell& shell, const std::vector<std::string>& args);

// The tray's "Выйти" and the command `exit_app`: stops the Wildberries offline check, then ends
// the event loop with exit code 0.
void exit_application(Services& services);

}  // namespace app
