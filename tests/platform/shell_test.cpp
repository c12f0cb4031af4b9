// The Windows shell without its window: the event loop, the tray and second launches.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/shell.h"

namespace {

const std::string kNoWindow = "Окно Кавитела в версии для Windows пока недоступно.";

// A shell of its own for each test, since ctest runs them side by side.
std::unique_ptr<platform::Shell> make() {
  const std::string id =
      std::string("kavitel.test.") + testing::UnitTest::GetInstance()->current_test_info()->name();
  auto shell = platform::make_shell(id);
  EXPECT_TRUE(shell) << shell.error();
  return std::move(*shell);
}

TEST(WindowsShell, ASecondLaunchReachesTheRunningInstanceOnItsMainThread) {
  auto shell = make();
  ASSERT_EQ(shell->claim_instance(), platform::Instance::first);
  const DWORD main_thread = GetCurrentThreadId();
  std::vector<std::string> heard;
  DWORD heard_on = 0;
  std::thread second_launch;
  platform::ShellOptions options;
  options.on_second_launch = [&](std::vector<std::string> args, std::string folder) {
    heard = std::move(args);
    heard_on = GetCurrentThreadId();
    EXPECT_FALSE(folder.empty());
    shell->request_exit(7);
  };
  // The second process's part, from another thread once the first is up.
  options.setup = [&]() -> std::expected<void, std::string> {
    second_launch = std::thread([] {
      auto second = make();
      EXPECT_EQ(second->claim_instance(), platform::Instance::second);
      EXPECT_EQ(second->run({}), std::unexpected(std::string("Кавител уже запущен.")));
      EXPECT_EQ(second->forward_launch({"kavitel.exe", "--data-dir", "C:\\Данные"}), 0);
    });
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 7);
  second_launch.join();
  EXPECT_EQ(heard, (std::vector<std::string>{"kavitel.exe", "--data-dir", "C:\\Данные"}));
  EXPECT_EQ(heard_on, main_thread);
}

TEST(WindowsShell, RunsTasksPostedFromOtherThreadsAndEndsOnRequest) {
  auto shell = make();
  int ran = 0;
  platform::ShellOptions options;
  options.setup = [&]() -> std::expected<void, std::string> {
    std::thread([&] {
      shell->post_to_main([&] { ++ran; });
      shell->post_to_main([&] { shell->request_exit(3); });
    }).join();
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 3);
  EXPECT_EQ(ran, 1);
}

TEST(WindowsShell, ASetupFailureEndsTheRun) {
  auto shell = make();
  platform::ShellOptions options;
  options.setup = [] { return std::expected<void, std::string>(std::unexpected("сбой")); };
  EXPECT_EQ(shell->run(std::move(options)), std::unexpected(std::string("сбой")));
}

TEST(WindowsShell, TheMissingWindowFailsWithASentence) {
  auto shell = make();
  EXPECT_FALSE(shell->has_window());
  EXPECT_EQ(shell->show_window(), std::unexpected(kNoWindow));
  EXPECT_EQ(shell->unminimize_window(), std::unexpected(kNoWindow));
  EXPECT_EQ(shell->focus_window(), std::unexpected(kNoWindow));
  EXPECT_EQ(shell->hide_window(), std::unexpected(kNoWindow));
  EXPECT_EQ(shell->set_zoom(1.25), std::unexpected(kNoWindow));
  EXPECT_EQ(shell->set_theme(platform::Theme::dark), std::unexpected(kNoWindow));
  EXPECT_FALSE(shell->forward_launch({"kavitel.exe"}));  // it is the first instance itself
}

TEST(WindowsShell, RefusesAnIdThatCannotNameAMutex) {
  for (const std::string_view id : {"", "kavitel\\desktop", "кавител", "a b"}) {
    EXPECT_FALSE(platform::make_shell(id)) << id;
  }
}

// Wine's null display has no taskbar: there the icon waits for one, as at a logon that starts
// the program before Explorer.
TEST(WindowsShell, TheTrayIconIsSetOnceWhetherOrNotATaskbarRuns) {
  auto shell = make();
  EXPECT_FALSE(shell->set_tray({}));  // not before the shell runs
  platform::ShellOptions options;
  std::expected<void, std::string> first, again;
  options.setup = [&]() -> std::expected<void, std::string> {
    first = shell->set_tray({.tooltip = "Кавител", .items = {{"open", "Открыть Кавител"}}});
    again = shell->set_tray({});
    shell->post_to_main([&] { shell->request_exit(0); });
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 0);
  EXPECT_TRUE(first) << first.error();
  EXPECT_FALSE(again);
}

BOOL CALLBACK take_window(HWND window, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// `taskkill` without /F closes a program by sending WM_CLOSE to its windows: the application's
// own way out runs, and the event loop goes on until it asks for the exit.
TEST(WindowsShell, AskingTheWindowToCloseRunsTheApplicationsWayOut) {
  auto shell = make();
  int closes = 0;
  platform::ShellOptions options;
  options.on_close = [&] {
    if (++closes == 2) shell->request_exit(4);
  };
  options.setup = [&]() -> std::expected<void, std::string> {
    HWND window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), take_window, reinterpret_cast<LPARAM>(&window));
    EXPECT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 4);
  EXPECT_EQ(closes, 2);
}

}  // namespace
