// The application shell on Windows: the single-instance guard, an event loop around a hidden
// window that also receives the tray icon's notifications, the request to close and the end of
// the session, the main window with the web UI in a WebView2 view (main_window.h), the tray
// icon and its menu, and message boxes.
#include <windows.h>

#include <objbase.h>

#include <shellapi.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "platform/os_error.h"
#include "platform/shell.h"
#include "platform/win32/last_error.h"
#include "platform/win32/shell/file_dialogs.h"
#include "platform/win32/shell/instance.h"
#include "platform/win32/shell/main_window.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;   // post_to_main queued a task
constexpr UINT kTrayEvent = WM_APP + 2;  // the tray icon was clicked
constexpr UINT kTrayIconId = 1;
constexpr wchar_t kWindowClass[] = L"KavitelShell";

const std::string kNoMainWindowYet = "Главное окно ещё не создано.";

// The icon from PNG data, which icon resources may hold since Windows Vista.
HICON icon_of_png(const std::string& png) {
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                  static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0,
                                  LR_DEFAULTCOLOR);
}

class WinShell final : public Shell {
 public:
  explicit WinShell(std::string_view id) : guard_(id) {}
  ~WinShell() override {
    // The listener first: until it has stopped it may still post a launch to the task queue.
    guard_.release();
    main_.reset();
    remove_tray();
    if (window_ != nullptr) DestroyWindow(window_.load());
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  std::expected<Instance, std::string> claim_instance() override {
    auto first = guard_.claim();
    if (!first) return std::unexpected(first.error());
    return *first ? Instance::first : Instance::second;
  }

  std::expected<int, std::string> forward_launch(const std::vector<std::string>& args) override {
    auto instance = claim_instance();
    if (!instance) return std::unexpected(instance.error());
    if (*instance != Instance::second)
      return std::unexpected("Другой экземпляр Кавитела не найден.");
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    auto sent = guard_.forward({.args = args, .working_folder = win32::utf8_of_wide(folder)});
    if (!sent) return std::unexpected(sent.error());
    return 0;
  }

  // The installer starts the new program while this process still runs: the mutex and the pipe
  // are closed first, so that the new program becomes the first instance.
  void release_instance() override { guard_.release(); }
  // Should another process have become the instance meanwhile, this one runs on without the name.
  void reclaim_instance() override { (void)guard_.reclaim(); }

  std::expected<int, std::string> run(ShellOptions options) override {
    auto instance = claim_instance();
    if (!instance) return std::unexpected(instance.error());
    if (*instance != Instance::first) return std::unexpected("Кавител уже запущен.");
    options_ = std::move(options);
    // The web view lives in a single-threaded apartment on the thread that runs its window; its
    // objects go before the apartment does.
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    auto code = run_windows();
    main_.reset();
    if (apartment) CoUninitialize();
    return code;
  }

  void request_exit(int code) override { PostQuitMessage(code); }

  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_lock_);
      tasks_.push_back(std::move(task));
    }
    // Before the window exists the task waits in the queue; the window's first message runs it.
    if (HWND window = window_; window != nullptr) PostMessageW(window, kRunTasks, 0, 0);
  }

  // The window exists from the start of `run`; without a WebView2 runtime showing it says so in
  // a message box and the program runs on from the tray, so no operation fails for that.
  bool has_window() const override { return true; }
  std::expected<void, std::string> show_window() override {
    return on_main_window([](win32::MainWindow& main) { main.show(); });
  }
  std::expected<void, std::string> unminimize_window() override {
    return on_main_window([](win32::MainWindow& main) { main.unminimize(); });
  }
  std::expected<void, std::string> focus_window() override {
    return on_main_window([](win32::MainWindow& main) { main.focus(); });
  }
  std::expected<void, std::string> hide_window() override {
    return on_main_window([](win32::MainWindow& main) { main.hide(); });
  }
  std::expected<void, std::string> set_zoom(double factor) override {
    if (!std::isfinite(factor) || factor < 0.25 || factor > 5.0) {
      return std::unexpected("Недопустимый масштаб окна.");
    }
    return on_main_window([factor](win32::MainWindow& main) { main.set_zoom(factor); });
  }
  std::expected<void, std::string> set_theme(Theme theme) override {
    return on_main_window([theme](win32::MainWindow& main) { main.set_theme(theme); });
  }

  std::expected<void, std::string> set_tray(TrayMenu menu) override {
    if (window_ == nullptr) return std::unexpected("Значок в области уведомлений ещё недоступен.");
    if (tray_set_) return std::unexpected("Значок в области уведомлений уже создан.");
    tray_ = std::move(menu);
    tray_set_ = true;
    // Started at logon, the program may come before the taskbar: the icon is added when the
    // taskbar announces itself, as after a restart of Explorer.
    add_tray();
    return {};
  }

  // Owned by the main window, so that a dialog never hides behind it.
  FileChoice open_file_dialog(const FileDialog& dialog) override {
    return win32::show_file_dialog(dialog_owner(), dialog, false);
  }
  FileChoice save_file_dialog(const FileDialog& dialog) override {
    return win32::show_file_dialog(dialog_owner(), dialog, true);
  }

 private:
  HWND dialog_owner() const { return main_ ? main_->handle() : nullptr; }

  // The windows, the launch listener, the setup step and the event loop.
  std::expected<int, std::string> run_windows() {
    icon_ = icon_of_png(options_.icon_png);
    if (auto made = make_window(); !made) return made;
    auto main = win32::MainWindow::create(
        options_, icon_, [this](std::function<void()> task) { post_to_main(std::move(task)); });
    if (!main) return std::unexpected(main.error());
    main_ = std::move(*main);
    auto listening = guard_.listen([this](win32::Launch launch) {
      post_to_main([this, launch = std::move(launch)]() mutable {
        if (options_.on_second_launch) {
          options_.on_second_launch(std::move(launch.args), std::move(launch.working_folder));
        }
      });
    });
    if (!listening) return std::unexpected(listening.error());
    if (options_.setup) {
      if (auto setup = options_.setup(); !setup) return std::unexpected(setup.error());
    }
    MSG message;
    int got = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (got < 0)
      return std::unexpected("Не удалось обработать события Кавитела: " + win32::last_error_text());
    return static_cast<int>(message.wParam);
  }

  template <class Operation>
  std::expected<void, std::string> on_main_window(Operation operation) {
    if (!main_) return std::unexpected(kNoMainWindowYet);
    operation(*main_);
    return {};
  }

  void add_tray() {
    NOTIFYICONDATAW data = tray_data();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = kTrayEvent;
    data.hIcon = icon_;
    const std::wstring tip = win32::wide_of(tray_.tooltip).substr(0, std::size(data.szTip) - 1);
    tip.copy(data.szTip, tip.size());
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return;
    // Version 4: the notification names the mouse message in the low word of lParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    tray_version_4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    tray_added_ = true;
  }

  std::expected<int, std::string> make_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WinShell::window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    const auto failed = [](DWORD error) {
      return std::unexpected("Не удалось создать окно событий Кавитела: " +
                             os_error_text(static_cast<int>(error)));
    };
    if (!RegisterClassExW(&window_class)) {
      if (const DWORD error = GetLastError(); error != ERROR_CLASS_ALREADY_EXISTS) {
        return failed(error);
      }
    }
    // A top-level window, never shown: message-only windows miss the broadcast that a restarted
    // taskbar sends. A creation that its messages end fails without an error of its own: the
    // code is cleared before, so a stale one is not given as the reason.
    SetLastError(0);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Кавител", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return failed(GetLastError());
    PostMessageW(window_, kRunTasks, 0, 0);  // tasks posted before the window existed
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    return 0;
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kRunTasks) {
      self->run_tasks();
      return 0;
    }
    if (self != nullptr && message == kTrayEvent) {
      self->on_tray_event(LOWORD(lparam));
      return 0;
    }
    // The application's way out; the window itself stays, or later messages would be lost.
    if (self != nullptr && message == WM_CLOSE) {
      if (self->options_.on_close) self->options_.on_close();
      return 0;
    }
    // The session ends (logoff, shutdown): the system may end the process once this returns,
    // so the exit runs here. WM_QUERYENDSESSION takes its default answer, yes.
    if (self != nullptr && message == WM_ENDSESSION && wparam != FALSE) {
      if (self->options_.on_session_end) self->options_.on_session_end();
      return 0;
    }
    // A taskbar started (Explorer restarted, or the logon finished): it knows no icons yet.
    if (self != nullptr && message != 0 && message == self->taskbar_created_ && self->tray_set_) {
      self->tray_added_ = false;
      self->add_tray();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_lock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // Left click shows (the caller's handler); right click opens the menu.
  void on_tray_event(UINT mouse_message) {
    if (mouse_message == WM_LBUTTONUP) {
      if (tray_.on_click) tray_.on_click();
    } else if (mouse_message == (tray_version_4_ ? WM_CONTEXTMENU : WM_RBUTTONUP)) {
      show_tray_menu();
    }
  }

  void show_tray_menu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    for (std::size_t i = 0; i < tray_.items.size(); ++i) {
      AppendMenuW(menu, MF_STRING, i + 1, win32::wide_of(tray_.items[i].label).c_str());
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    SetForegroundWindow(window_);
    const UINT chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                         cursor.x, cursor.y, 0, window_, nullptr));
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= tray_.items.size() && tray_.on_item) {
      tray_.on_item(tray_.items[chosen - 1].id);
    }
  }

  NOTIFYICONDATAW tray_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    return data;
  }

  void remove_tray() {
    if (!tray_added_) return;
    NOTIFYICONDATAW data = tray_data();
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_added_ = false;
  }

  win32::InstanceGuard guard_;
  ShellOptions options_;
  std::atomic<HWND> window_ = nullptr;  // read by post_to_main on any thread
  std::unique_ptr<win32::MainWindow> main_;
  UINT taskbar_created_ = 0;
  HICON icon_ = nullptr;
  TrayMenu tray_;
  bool tray_set_ = false;    // set_tray was called
  bool tray_added_ = false;  // the taskbar shows the icon
  bool tray_version_4_ = false;
  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;
};

// An id that names a mutex and a pipe: letters, digits, dots, hyphens and underscores.
bool valid_application_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_shell(std::string_view application_id) {
  if (!valid_application_id(application_id)) {
    return std::unexpected("Недопустимый идентификатор приложения: " + std::string(application_id));
  }
  return std::make_unique<WinShell>(application_id);
}

void show_error_box(std::string_view caption, std::string_view text) {
  MessageBoxW(nullptr, win32::wide_of(text).c_str(), win32::wide_of(caption).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
