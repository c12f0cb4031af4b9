#include "platform/win32/shell/main_window.h"

#include <dwmapi.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"KavitelMainWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// DWMWA_USE_IMMERSIVE_DARK_MODE, which mingw-w64's dwmapi.h does not name: Windows 10 20H1 and
// later draw the title bar dark on request.
constexpr DWORD kDarkTitleBar = 20;

// The window's outer size for a client area of `width` x `height` pixels at 96 dots per inch,
// at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

RECT client_rect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

}  // namespace

// The box waits in its own message loop, in which the tray or a second launch may ask to show
// the window again: that asks for no second box.
void MainWindow::tell(const std::string& sentence) {
  if (telling_) return;
  telling_ = true;
  MessageBoxW(nullptr, wide_of(sentence).c_str(), L"Кавител",
              MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  telling_ = false;
}

MainWindow::MainWindow(const ShellOptions& options, WebView::Post post)
    : options_(options), post_(std::move(post)) {}

MainWindow::~MainWindow() {
  view_.reset();
  if (window_ != nullptr) DestroyWindow(window_);
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    const ShellOptions& options, HICON icon, WebView::Post post) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &MainWindow::procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  const auto failed = [](DWORD error) {
    return std::unexpected("Не удалось создать окно Кавитела: " +
                           os_error_text(static_cast<int>(error)));
  };
  if (!RegisterClassExW(&window_class)) {
    if (const DWORD error = GetLastError(); error != ERROR_CLASS_ALREADY_EXISTS) {
      return failed(error);
    }
  }
  std::unique_ptr<MainWindow> main(new MainWindow(options, std::move(post)));
  const SIZE size = outer_size(options.window.width, options.window.height, GetDpiForSystem());
  // Created hidden: the setup step, the tray or a second launch shows it.
  SetLastError(0);  // a creation that its messages end sets no error
  main->window_ = CreateWindowExW(0, kWindowClass, wide_of(options.window.title).c_str(), kStyle,
                                  CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), main.get());
  if (main->window_ == nullptr) return failed(GetLastError());
  if (icon != nullptr) {
    SendMessageW(main->window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(main->window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  return main;
}

void MainWindow::show() {
  if (!view_ && !make_view()) return;
  ShowWindow(window_, SW_SHOW);
}

void MainWindow::unminimize() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
}

void MainWindow::focus() {
  if (!IsWindowVisible(window_)) return;
  SetForegroundWindow(window_);
  SetFocus(window_);
}

void MainWindow::hide() {
  ShowWindow(window_, SW_HIDE);
}

void MainWindow::set_zoom(double factor) {
  zoom_ = factor;
  if (view_) view_->set_zoom(factor);
}

// The title bar follows the theme where the system can draw it dark; the page paints its own.
void MainWindow::set_theme(Theme theme) {
  const BOOL dark = theme == Theme::dark;
  DwmSetWindowAttribute(window_, kDarkTitleBar, &dark, sizeof dark);
}

bool MainWindow::make_view() {
  auto made = WebView::create(
      window_, options_, post_,
      [this](std::string sentence) {
        // Told from inside the runtime's callback: the message box waits for the event loop.
        post_([this, sentence = std::move(sentence)] { view_failed(sentence); });
      },
      [this] { view_ended(); });
  if (!made) {
    tell(made.error() + " Печать этикеток и расширение работают и без окна.");
    return false;
  }
  view_ = std::move(*made);
  view_->set_zoom(zoom_);
  view_->set_bounds(client_rect(window_));
  return true;
}

// The window goes back to hidden without its view; the next show tries again.
void MainWindow::view_failed(const std::string& sentence) {
  hide();
  view_.reset();
  tell(sentence);
}

// The page comes back in a new view while the window is shown; a hidden window gets its view at
// the next show. The old view's own window, which held the focus, is gone with it: the window
// takes the focus back for the new one.
void MainWindow::view_ended() {
  view_.reset();
  if (!IsWindowVisible(window_)) return;
  if (!make_view()) return hide();
  if (GetActiveWindow() == window_) SetFocus(window_);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created =
        static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    created->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

LRESULT MainWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:  // the title bar's button, Alt+F4, the system menu: the window only hides
      hide();
      return 0;
    case WM_SHOWWINDOW:
      if (view_) view_->set_visible(wparam != FALSE);
      break;
    case WM_SIZE:
      if (view_) {
        view_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(window_));
        view_->set_bounds(client_rect(window_));
      }
      return 0;
    case WM_MOVE:
      if (view_) view_->parent_moved();
      return 0;
    case WM_SETFOCUS:  // the keys go to the page
      if (view_) view_->focus();
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE least = outer_size(options_.window.min_width, options_.window.min_height,
                                    GetDpiForWindow(window_));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (options_.window.min_width > 0) limits->ptMinTrackSize.x = least.cx;
      if (options_.window.min_height > 0) limits->ptMinTrackSize.y = least.cy;
      return 0;
    }
    case WM_DPICHANGED: {  // moved to a screen of another scale: the system's suggested size
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace platform::win32
