// The main window on Windows: a top-level window, created hidden, that holds the WebView2 view
// of the UI. Closing it only hides it. The view is made when the window is first shown, so a
// start with "--background" loads no web view until the operator opens the window.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "platform/win32/shell/web_view.h"

namespace platform::win32 {

class MainWindow {
 public:
  // `options` must outlive the window; `post` queues a task on the main thread.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const ShellOptions& options,
                                                                        HICON icon,
                                                                        WebView::Post post);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window, making its view first. Without a WebView2 runtime a message box says so
  // and the window stays hidden: the program runs on from the tray. A view whose runtime
  // processes ended is made anew at once while the window is shown, else here.
  void show();
  void unminimize();
  void focus();
  void hide();
  void set_zoom(double factor);
  void set_theme(Theme theme);

  HWND handle() const { return window_; }

 private:
  MainWindow(const ShellOptions& options, WebView::Post post);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  bool make_view();
  void view_failed(const std::string& sentence);
  void view_ended();
  void tell(const std::string& sentence);

  const ShellOptions& options_;
  WebView::Post post_;
  HWND window_ = nullptr;
  std::shared_ptr<WebView> view_;
  double zoom_ = 1.0;
  bool telling_ = false;  // a message box is up
};

}  // namespace platform::win32
