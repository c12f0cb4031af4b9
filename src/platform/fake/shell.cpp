/*
 * Stands in for the application shell without a window or message loop. Requests pass through
 * step, which either fails them by name or logs them; the operations that return its error do so
 * before changing any state. run keeps the options it was given, and invoke, second_launch and the
 * tray clicks later call the handlers stored there or in the tray menu. Posted tasks wait in a
 * queue that only run_posted empties, called from run, from invoke or by a test.
 */
#include "platform/fake/shell.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <sstream>

namespace platform {

std::expected<void, std::string> FakeShell::step(const std::string& name,
                                                 const std::string& detail) {
  if (failing.contains(name)) return std::unexpected(name + " failed");
  std::lock_guard lock(mutex_);
  calls.push_back(detail.empty() ? name : name + " " + detail);
  return {};
}

std::expected<Instance, std::string> FakeShell::claim_instance() {
  if (auto done = step("claim_instance"); !done) return std::unexpected(done.error());
  return instance;
}

std::expected<int, std::string> FakeShell::forward_launch(const std::vector<std::string>& args) {
  if (auto done = step("forward_launch"); !done) return std::unexpected(done.error());
  forwarded.push_back(args);
  return forward_exit_code;
}

void FakeShell::release_instance() {
  (void)step("release_instance");
}

void FakeShell::reclaim_instance() {
  (void)step("reclaim_instance");
}

std::expected<int, std::string> FakeShell::run(ShellOptions given) {
  if (auto done = step("run"); !done) return std::unexpected(done.error());
  // Stored before the setup step runs, so setup can already call invoke and reach the command
  // handler.
  options = std::move(given);
  window_created = true;
  if (options.setup) {
    // A failed setup ends the run here, with the posted tasks still queued.
    if (auto done = options.setup(); !done) return std::unexpected(done.error());
  }
  run_posted();
  // Read after the tasks have run, so a request_exit made by setup or by a posted task sets the
  // result.
  return exit_code_;
}

void FakeShell::request_exit(int code) {
  // Set whatever step answers: the call returns nothing, so a failure could not be reported.
  exit_code_ = code;
  (void)step("request_exit", std::to_string(code));
}

void FakeShell::post_to_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakeShell::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with mutex_ released, because the task may call post_to_main or an operation that logs,
    // and both lock this non-recursive mutex. The loop ends only on an empty queue, so a task that
    // always posts itself again would never let it return.
    task();
  }
}

std::expected<void, std::string> FakeShell::show_window() {
  if (auto done = step("show_window"); !done) return done;
  window_visible = true;
  return {};
}

std::expected<void, std::string> FakeShell::unminimize_window() {
  return step("unminimize_window");
}

std::expected<void, std::string> FakeShell::focus_window() {
  return step("focus_window");
}

std::expected<void, std::string> FakeShell::hide_window() {
  if (auto done = step("hide_window"); !done) return done;
  window_visible = false;
  return {};
}

std::expected<void, std::string> FakeShell::set_zoom(double factor) {
  std::ostringstream text;
  // Stream formatting keeps the log short: 1.5 gives "1.5" and 1.0 gives "1", where std::to_string
  // would give "1.500000".
  text << factor;
  return step("set_zoom", text.str());
}

std::expected<void, std::string> FakeShell::set_theme(Theme theme) {
  return step("set_theme", theme == Theme::dark ? "dark" : "light");
}

std::expected<void, std::string> FakeShell::set_tray(TrayMenu menu) {
  if (auto done = step("set_tray"); !done) return done;
  tray = std::move(menu);
  return {};
}

FileChoice FakeShell::open_file_dialog(const FileDialog& dialog) {
  if (auto done = step("open_file_dialog", dialog.title); !done) {
    return std::unexpected(done.error());
  }
  return answer_dialog ? answer_dialog(dialog) : FileChoice{};
}

FileChoice FakeShell::save_file_dialog(const FileDialog& dialog) {
  if (auto done = step("save_file_dialog", dialog.title); !done) {
    return std::unexpected(done.error());
  }
  return answer_dialog ? answer_dialog(dialog) : FileChoice{};
}

CommandResult FakeShell::invoke(std::string name, std::string args_json) {
  // Shared between invoke and the reply callback, since a reply may still arrive after invoke has
  // timed out and returned.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CommandResult> result;
  };
  auto answer = std::make_shared<Answer>();
  // Like the real shell: one answer counts, and a reply dropped unanswered is a failure.
  struct Channel {
    std::shared_ptr<Answer> answer;
    void send(CommandResult result) {
      std::lock_guard lock(answer->mutex);
      // The first answer wins. This also makes the send in the destructor harmless once a real
      // reply has been given.
      if (answer->result) return;
      answer->result = std::move(result);
      answer->done.notify_all();
    }
    ~Channel() { send(std::unexpected("Команда завершилась без ответа.")); }
  };
  {
    // The inner block drops invoke's own reference to the channel. The callback copies then hold
    // the only ones, so when the handler lets go of the last copy without replying, the destructor
    // answers at once instead of leaving invoke to wait out the deadline.
    auto channel = std::make_shared<Channel>(answer);
    if (!options.on_command) return std::unexpected("no command handler");
    options.on_command(std::move(name), std::move(args_json),
                       [channel](CommandResult result) { channel->send(std::move(result)); });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Must run before answer->mutex is taken: a posted task may send the reply, which locks that
    // same mutex.
    run_posted();
    std::unique_lock lock(answer->mutex);
    // The wait is cut into 5 ms slices so that tasks posted by other threads while it sleeps get
    // their turn in the next round.
    if (answer->done.wait_for(lock, std::chrono::milliseconds(5),
                              [&] { return answer->result.has_value(); })) {
      return *answer->result;
    }
    // Checked only between rounds, so a slow posted task can stretch the call past 10 s, and an
    // answer found by the wait above still counts.
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected("no answer in 10 s");
  }
}

void FakeShell::click_tray(const std::string& id) {
  if (tray.on_item) tray.on_item(id);
}

void FakeShell::click_tray_icon() {
  if (tray.on_click) tray.on_click();
}

void FakeShell::second_launch(std::vector<std::string> args, std::string working_folder) {
  if (options.on_second_launch)
    options.on_second_launch(std::move(args), std::move(working_folder));
}

void FakeShell::close_window() {
  // Changes the flag directly, without step, so a close by the user is not logged as a request and
  // cannot be made to fail.
  window_visible = false;
}

}  // namespace platform
