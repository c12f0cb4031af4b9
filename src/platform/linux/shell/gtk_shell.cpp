#include "platform/linux/shell/gtk_shell.h"

#include <glib-unix.h>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

constexpr std::string_view kNoWindow = "Главное окно ещё не создано.";

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "неизвестная ошибка";
  g_clear_error(&error);
  return text;
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Closing the window only hides it: the application lives on in the tray.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// Neither the window nor its page draws with OpenGL: a page of forms and lists needs no GPU
// compositing. Left on, GTK (for its visuals) and WebKit (in both processes) load OpenGL and,
// without a GPU, its software renderer: a third of the start. GTK reads its setting once, in
// gtk_init, and it is taken back so that programs started later do not inherit it; WebKit's stays
// for the web processes it starts. A value the user set is kept.
bool init_gtk() {
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  const bool set = g_getenv("GDK_GL") == nullptr && g_setenv("GDK_GL", "disable", FALSE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (set) g_unsetenv("GDK_GL");
  return opened;
}

}  // namespace

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

GtkShell::GtkShell(GtkApplication* app) : app_(app) {
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
}

GtkShell::~GtkShell() {
  tray_.reset();
  if (option_lists_ != nullptr) {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(option_lists_));
    g_object_unref(option_lists_);
  }
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(app_);
}

std::expected<Instance, std::string> GtkShell::claim_instance() {
  if (!claimed_) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      return std::unexpected("Не удалось проверить, запущен ли Кавител: " + error_text(error));
    }
    claimed_ = true;
  }
  return g_application_get_is_remote(G_APPLICATION(app_)) ? Instance::second : Instance::first;
}

std::expected<int, std::string> GtkShell::forward_launch(const std::vector<std::string>& args) {
  auto instance = claim_instance();
  if (!instance) return std::unexpected(instance.error());
  if (*instance != Instance::second) return std::unexpected("Другой экземпляр Кавитела не найден.");
  // GApplication sends the arguments and the working folder to the running instance and gives
  // back the status its handler answered.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
}

// GApplication owns its id as a name on the session bus. The bus daemon would drop it only
// once it noticed this connection close, possibly after the next program asked for it.
void GtkShell::release_instance() {
  call_bus("ReleaseName",
           g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(app_))));
}

void GtkShell::reclaim_instance() {
  constexpr guint32 kDoNotQueue = 4;
  call_bus(
      "RequestName",
      g_variant_new("(su)", g_application_get_application_id(G_APPLICATION(app_)), kDoNotQueue));
}

void GtkShell::call_bus(const char* method, GVariant* parameters) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (bus == nullptr) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

std::expected<int, std::string> GtkShell::run(ShellOptions options) {
  auto instance = claim_instance();
  if (!instance) return std::unexpected(instance.error());
  if (*instance != Instance::first) return std::unexpected("Кавител уже запущен.");
  options_ = std::move(options);
  ui_ = WebUi{options_.origin, options_.serve, options_.on_command, options_.open_link};
  // A logout, `systemctl --user stop`, `kill` or Ctrl+C: without a handler they would end the
  // process at once, the journals unfolded and a label in print left uncertain.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
  // The local command line (no arguments: the caller has read its own) starts the window.
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  if (setup_error_) return std::unexpected(*setup_error_);
  return exit_code_;
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                              gpointer self_data) {
  auto* self = static_cast<GtkShell*>(self_data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    self->start();
    return 0;
  }
  if (!self->options_.on_second_launch) return 0;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  self->options_.on_second_launch(std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

// The system's request to end runs on the main loop, as the tray's "Выйти" does.
gboolean GtkShell::on_end_signal(gpointer self_data) {
  auto* self = static_cast<GtkShell*>(self_data);
  if (self->options_.on_close) {
    self->options_.on_close();
  } else {
    self->request_exit(0);
  }
  return G_SOURCE_CONTINUE;
}

void GtkShell::start() {
  create_window();
  if (options_.setup) {
    if (auto done = options_.setup(); !done) {
      setup_error_ = done.error();
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  // Loaded after the setup step so the page paints at the zoom it set.
  std::string start_url = options_.origin + "/" + options_.start_page;
  webkit_web_view_load_uri(web_view_, start_url.c_str());
}

void GtkShell::create_window() {
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  const WindowSettings& settings = options_.window;
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = pixbuf_from_png(options_.icon_png)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
  web_view_ = make_web_view(ui_, options_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

std::expected<void, std::string> GtkShell::show_window() {
  if (window_ == nullptr) return std::unexpected(std::string(kNoWindow));
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> GtkShell::unminimize_window() {
  if (window_ == nullptr) return std::unexpected(std::string(kNoWindow));
  gtk_window_deiconify(window_);
  return {};
}

std::expected<void, std::string> GtkShell::focus_window() {
  if (window_ == nullptr) return std::unexpected(std::string(kNoWindow));
  gtk_window_present(window_);
  return {};
}

std::expected<void, std::string> GtkShell::hide_window() {
  if (window_ == nullptr) return std::unexpected(std::string(kNoWindow));
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> GtkShell::set_zoom(double factor) {
  if (web_view_ == nullptr) return std::unexpected(std::string(kNoWindow));
  if (!std::isfinite(factor) || factor < 0.25 || factor > 5.0) {
    return std::unexpected("Недопустимый масштаб окна.");
  }
  webkit_web_view_set_zoom_level(web_view_, factor);
  zoom_option_lists(factor);
  return {};
}

// WebKitGTK shows a select's options in a popup window of its own (a tree view in a scrolled
// window) in the desktop theme's type, whatever the page's zoom: that type follows the zoom here.
// No other window of this program holds a tree view directly in a scrolled window.
void GtkShell::zoom_option_lists(double factor) {
  if (option_lists_ == nullptr) {
    option_lists_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(option_lists_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = "window > scrolledwindow > treeview { font-size: " +
                          std::to_string(std::lround(factor * 100)) + "%; }";
  gtk_css_provider_load_from_data(option_lists_, css.c_str(), -1, nullptr);
}

std::expected<void, std::string> GtkShell::set_theme(Theme theme) {
  if (window_ == nullptr) return std::unexpected(std::string(kNoWindow));
  // The page follows it too: WebKitGTK answers prefers-color-scheme from the GTK theme variant.
  g_object_set(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-application-prefer-dark-theme",
               theme == Theme::dark, nullptr);
  return {};
}

FileChoice GtkShell::open_file_dialog(const FileDialog& dialog) {
  return file_dialog_on_main(dialog, GTK_FILE_CHOOSER_ACTION_OPEN);
}

FileChoice GtkShell::save_file_dialog(const FileDialog& dialog) {
  return file_dialog_on_main(dialog, GTK_FILE_CHOOSER_ACTION_SAVE);
}

// GTK belongs to the main thread: a caller from another thread waits there while the main
// loop shows the dialog. The main thread itself never waits for other threads.
FileChoice GtkShell::file_dialog_on_main(const FileDialog& dialog, GtkFileChooserAction action) {
  if (on_main_thread()) return run_file_dialog(window_, dialog, action);
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<FileChoice> choice;
  };
  auto waiter = std::make_shared<Waiter>();
  post_to_main([this, waiter, dialog, action] {
    FileChoice choice = run_file_dialog(window_, dialog, action);
    std::lock_guard lock(waiter->mutex);
    waiter->choice = std::move(choice);
    waiter->done.notify_all();
  });
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait(lock, [&] { return waiter->choice.has_value(); });
  return std::move(*waiter->choice);
}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(std::string_view application_id) {
  std::string id(application_id);
  if (!g_application_id_is_valid(id.c_str())) {
    return std::unexpected("Недопустимый идентификатор приложения: " + id);
  }
  if (!init_gtk()) {
    return std::unexpected("Не удалось открыть экран (графический сеанс недоступен).");
  }
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  return std::make_unique<GtkShell>(app);
}

void show_error_box(std::string_view caption, std::string_view text) {
  std::string message(text);
  if (!init_gtk()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(caption).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace platform
