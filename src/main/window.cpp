/*
 * Turns tray clicks, menu choices and later launches into requests to the shell or the application
 * state. It keeps no state: both handlers reach everything through the `Services` they are given.
 */
#include "main/window.h"

#include "main/command_line.h"

namespace app {

void show_main_window(platform::Shell& shell) {
  (void)shell.show_window();
  (void)shell.unminimize_window();
  (void)shell.focus_window();
}

// Both handlers hold `services` by reference, so it must outlive the menu. The ids must match
// those compared in `handle_tray_menu`, or the item does nothing.
platform::TrayMenu tray_menu(Services& services) {
  return {
      .tooltip = "Кавител — печать этикеток для ПВЗ",
      .items = {{"open", "Открыть Кавител"},
                {"pause", "Приостановить / продолжить автопечать"},
                {"exit", "Выйти"}},
      .on_item = [&services](std::string id) { handle_tray_menu(services, id); },
      .on_click = [&services] { show_main_window(*services.shell); },
  };
}

void handle_tray_menu(Services& services, std::string_view id) {
  if (id == "open") {
    show_main_window(*services.shell);
  } else if (id == "pause") {
    state::toggle_auto_print(*services.state);
  } else if (id == "exit") {
    exit_application(services);
  }
}

void handle_second_launch(platform::Shell& shell, const std::vector<std::string>& args) {
  if (!has_background_switch(args)) show_main_window(shell);
}

void exit_application(Services& services) {
  state::take_offline_check(*services.state);
  services.shell->request_exit(0);
}

}  // namespace app
