#include "main/setup.h"

#include "main/links.h"
#include "main/window.h"
#include "native/extension_package.h"
#include "polka/voice.h"
#include "state/app_state.h"

namespace app {
namespace {

std::expected<void, std::string> apply_appearance(Services& services) {
  auto& state = *services.state;
  const state::Settings settings = state::current_settings(state);
  if (auto zoomed = services.shell->set_zoom(settings.ui_scale / 100.0); !zoomed) return zoomed;
  return services.shell->set_theme(
      settings.ui_theme == state::UiTheme::dark ? platform::Theme::dark : platform::Theme::light);
}

// The extension's watch tab reads the shelf page; with no extension paired nothing would read it.
// A failure is dropped: the operator can open the page from the shelf page.
void open_shelf_page_when_asked(Services& services) {
  const polka::Config config = polka::get_polka_config(*services.state->shelf);
  if (!config.enabled || !config.launch_browser) return;
  if (state::paired_clients(*services.state).empty()) return;
  (void)open_ozon_shelf_page(*services.browsers, *services.launcher, config.browser);
}

}  // namespace

std::expected<void, std::string> setup_app(Services& services, const SetupData& data) {
  // Without a main window there is nothing to zoom.
  if (services.shell->has_window()) {
    if (auto applied = apply_appearance(services); !applied) return applied;
  }
  if (!data.custom_data_dir) {
    if (auto registered = services.state->checks.autostart->set_autostart(); !registered) {
      state::show_error_line(*services.state, "Автозапуск не настроен: " + registered.error());
    }
  }
  if (auto tray = services.shell->set_tray(tray_menu(services)); !tray) return tray;
  if (auto started = services.workers.print_worker(); !started) return started;
  if (auto started = services.workers.polka_watcher(); !started) return started;
  if (!data.custom_data_dir) {
    if (auto started = services.workers.update_task(); !started) return started;
  }
  if (!data.custom_data_dir) {
    // The browser that loaded the folder sees changed files only; a failure is not fatal.
    if (auto package = native::write_extension_package(services.state->data_dir); !package) {
      state::show_error_line(*services.state, package.error());
    }
    open_shelf_page_when_asked(services);
  }
  if (auto started = services.workers.wb_watcher(); !started) return started;
  if (auto started = services.workers.wb_window_watcher(); !started) return started;
  if (auto started = services.workers.bridge(); !started) return started;
  if (!data.background) show_main_window(*services.shell);
  return {};
}

}  // namespace app
