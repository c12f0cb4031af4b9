// A shell for tests: no window, no loop. It records every request in order, fails the
// operations it is told to, and lets a test play the page, the tray and a second launch.
#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform {

class FakeShell final : public Shell {
 public:
  // ---- What the fake answers (set before use) ----
  Instance instance = Instance::first;
  int forward_exit_code = 0;
  bool has_main_window = true;  // false: a shell without the main window, as on Windows
  // Names of operations that fail ("claim_instance", "show_window", "set_zoom", "set_tray", ...):
  // each answers "<name> failed" and records nothing.
  std::set<std::string> failing;
  // Answers the file dialogs; without it every dialog is cancelled.
  std::function<FileChoice(const FileDialog&)> answer_dialog;

  // ---- What happened ----
  // One line per request, in order: "show_window", "set_zoom 1.5", "set_theme dark",
  // "set_tray", "request_exit 0", "open_file_dialog <title>", ...
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> forwarded;  // argument lists given to forward_launch
  ShellOptions options;                             // as given to run
  TrayMenu tray;                                    // as given to set_tray
  bool window_created = false;
  bool window_visible = false;

  // ---- Playing the other side ----
  // The page calls `name`: the command handler runs on this thread and the fake waits (running
  // posted tasks meanwhile) until the reply comes, from any thread. A reply that is dropped, or
  // that does not come within 10 s, answers a failure.
  CommandResult invoke(std::string name, std::string args_json = "{}");
  void click_tray(const std::string& id);  // a menu item
  void click_tray_icon();                  // the left button on the icon
  void second_launch(std::vector<std::string> args, std::string working_folder);
  void close_window();  // the user closes the window: it hides
  // Runs what post_to_main queued, including tasks queued meanwhile.
  void run_posted();

  // ---- Shell ----
  std::expected<Instance, std::string> claim_instance() override;
  std::expected<int, std::string> forward_launch(const std::vector<std::string>& args) override;
  // Creates the window, runs the setup step, then the posted tasks, and returns at once: the
  // code of the last request_exit, or 0.
  void release_instance() override;
  void reclaim_instance() override;
  std::expected<int, std::string> run(ShellOptions given) override;
  void request_exit(int code) override;
  void post_to_main(std::function<void()> task) override;
  bool has_window() const override { return has_main_window; }
  std::expected<void, std::string> show_window() override;
  std::expected<void, std::string> unminimize_window() override;
  std::expected<void, std::string> focus_window() override;
  std::expected<void, std::string> hide_window() override;
  std::expected<void, std::string> set_zoom(double factor) override;
  std::expected<void, std::string> set_theme(Theme theme) override;
  std::expected<void, std::string> set_tray(TrayMenu menu) override;
  FileChoice open_file_dialog(const FileDialog& dialog) override;
  FileChoice save_file_dialog(const FileDialog& dialog) override;

 private:
  std::expected<void, std::string> step(const std::string& name, const std::string& detail = {});

  std::mutex mutex_;  // guards calls and posted_: other threads post and open dialogs
  std::deque<std::function<void()>> posted_;
  int exit_code_ = 0;
};

}  // namespace platform
