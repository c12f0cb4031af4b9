// The tray icon: an Ayatana indicator (StatusNotifierItem, or the old status icon where no
// tray host listens). The indicator shows its menu on a click; no left click reaches us.
#include "platform/linux/shell/gtk_shell.h"

namespace platform {
namespace {

constexpr const char* kIconName = "kavitel-tray";

void activate_item(GtkMenuItem* item, gpointer menu_data) {
  const auto& menu = *static_cast<TrayMenu*>(menu_data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kv-id"));
  if (menu.on_item && id != nullptr) menu.on_item(id);
}

// The indicator takes its icon from a file. It goes to one fixed folder, rewritten at each start:
// the process may end without running any clean-up, so a new folder each time would pile up.
std::expected<std::filesystem::path, std::string> write_icon(const std::string& png) {
  if (png.empty()) return std::unexpected("Нет значка для трея.");
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "kavitel";
  const std::string icon = (folder / (std::string(kIconName) + ".png")).string();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 ||
      !g_file_set_contents(icon.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr)) {
    return std::unexpected("Не удалось сохранить значок трея.");
  }
  return folder;
}

}  // namespace

std::expected<void, std::string> GtkShell::set_tray(TrayMenu menu) {
  if (indicator_ != nullptr) return std::unexpected("Значок в трее уже создан.");
  auto folder = write_icon(options_.icon_png);
  if (!folder) return std::unexpected(folder.error());
  tray_icon_folder_ = *folder;
  tray_ = std::move(menu);

  tray_menu_ = GTK_MENU(gtk_menu_new());
  for (const auto& item : tray_.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), "kv-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(activate_item), &tray_);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), widget);
  }
  gtk_widget_show_all(GTK_WIDGET(tray_menu_));

  // The icon goes by its full file name: with an icon theme folder instead, the indicator's
  // fallback tray icon reads past the end of the theme's search path when the theme changes.
  const char* id = g_application_get_application_id(G_APPLICATION(app_));
  const std::string icon = (tray_icon_folder_ / (std::string(kIconName) + ".png")).string();
  indicator_ = app_indicator_new(id, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, tray_.tooltip.c_str());
  app_indicator_set_menu(indicator_, tray_menu_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace platform
