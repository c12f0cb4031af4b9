// The shell on GTK 3: GtkApplication for the single instance, a GtkWindow holding a WebKitGTK
// web view for the UI, a StatusNotifierItem on the session bus for the tray.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/shell.h"

namespace platform {

// The commands' answers waiting for the page to read them from the IPC scheme, each under an
// address of its own that is read once. Kept from any thread, read on the main thread.
class PageReplies {
 public:
  // Keeps `text` and gives the address the page reads it from.
  std::string keep(std::string text);
  // The text kept under `address`, given up; nothing when there is none.
  std::optional<std::string> take(const std::string& address);
  // Forgets every answer: a new document reads none of the one before.
  void clear();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> texts_;
};

// What the web view's signal handlers need; lives as long as the shell.
struct WebUi {
  std::string origin;
  AssetServer serve;
  CommandHandler on_command;
  LinkHandler open_link;
  // Shared with the replies of commands still running when the shell ends.
  std::shared_ptr<PageReplies> replies = std::make_shared<PageReplies>();

  bool is_own(std::string_view uri) const;
};

// Builds the web view: the UI's scheme, the bridge script, the command channel and the
// navigation rules.
WebKitWebView* make_web_view(WebUi& ui, const ShellOptions& options);

// The picture of a PNG file; null when it is not one.
GdkPixbuf* pixbuf_from_png(const std::string& png);

// The tray icon: a StatusNotifierItem with its menu (com.canonical.dbusmenu), exported on the
// session bus and registered with each tray host (StatusNotifierWatcher) that appears.
struct TrayIcon {
  TrayMenu menu;
  std::string id;              // the application's
  std::string title;           // the window's
  GVariant* pixmap = nullptr;  // IconPixmap
  GtkMenu* popup = nullptr;    // for hosts that ask the item to show its menu itself
  GDBusConnection* bus = nullptr;
  guint item_object = 0;
  guint menu_object = 0;
  guint watch = 0;

  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();
};

// Creates the icon on `bus`; without a bus (no session bus) there is none and that is no
// failure: the program runs on without a tray icon.
std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray_icon(GDBusConnection* bus,
                                                                     TrayMenu menu, std::string id,
                                                                     std::string title,
                                                                     const std::string& png);

// Runs a file dialog on the calling (main) thread.
FileChoice run_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                           GtkFileChooserAction action);

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkApplication* app);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  std::expected<Instance, std::string> claim_instance() override;
  std::expected<int, std::string> forward_launch(const std::vector<std::string>& args) override;
  void release_instance() override;
  void reclaim_instance() override;
  std::expected<int, std::string> run(ShellOptions options) override;
  void request_exit(int code) override;
  void post_to_main(std::function<void()> task) override;

  bool has_window() const override { return true; }
  std::expected<void, std::string> show_window() override;
  std::expected<void, std::string> unminimize_window() override;
  std::expected<void, std::string> focus_window() override;
  std::expected<void, std::string> hide_window() override;
  std::expected<void, std::string> set_zoom(double factor) override;
  std::expected<void, std::string> set_theme(Theme theme) override;
  std::expected<void, std::string> set_tray(TrayMenu menu) override;

  FileChoice open_file_dialog(const FileDialog& dialog) override;
  FileChoice save_file_dialog(const FileDialog& dialog) override;

  // The native objects, for tests; null until `run` (or `set_tray`) made them.
  GtkWindow* native_window() const { return window_; }
  WebKitWebView* native_web_view() const { return web_view_; }
  GtkMenu* native_tray_menu() const { return tray_ ? tray_->popup : nullptr; }

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line,
                             gpointer self);
  static gboolean on_end_signal(gpointer self);
  void start();
  void create_window();
  // A call to the bus daemon itself, answered before it returns; consumes `parameters`.
  void call_bus(const char* method, GVariant* parameters);
  FileChoice file_dialog_on_main(const FileDialog& dialog, GtkFileChooserAction action);
  void zoom_option_lists(double factor);

  GtkApplication* app_;
  bool claimed_ = false;
  ShellOptions options_;
  WebUi ui_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkCssProvider* option_lists_ = nullptr;  // made by the first zoom
  int exit_code_ = 0;
  std::optional<std::string> setup_error_;

  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace platform
