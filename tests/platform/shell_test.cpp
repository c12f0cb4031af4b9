// The Windows shell: the event loop, the tray, second launches, the main window without a
// WebView2 runtime (wine has none), and the pieces of the page's command channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/win32/shell/web_view.h"
#include "platform/win32/wide.h"

namespace {

using platform::win32::is_own_address;
using platform::win32::page_answer;
using platform::win32::read_page_message;
using platform::win32::response_headers;

const std::string kNoMainWindowYet = "Главное окно ещё не создано.";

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

TEST(WindowsShell, TheWindowsOperationsFailBeforeTheShellRuns) {
  auto shell = make();
  EXPECT_TRUE(shell->has_window());
  EXPECT_EQ(shell->show_window(), std::unexpected(kNoMainWindowYet));
  EXPECT_EQ(shell->unminimize_window(), std::unexpected(kNoMainWindowYet));
  EXPECT_EQ(shell->focus_window(), std::unexpected(kNoMainWindowYet));
  EXPECT_EQ(shell->hide_window(), std::unexpected(kNoMainWindowYet));
  EXPECT_EQ(shell->set_zoom(1.25), std::unexpected(kNoMainWindowYet));
  EXPECT_EQ(shell->set_theme(platform::Theme::dark), std::unexpected(kNoMainWindowYet));
  EXPECT_FALSE(shell->forward_launch({"kavitel.exe"}));  // it is the first instance itself
}

BOOL CALLBACK take_main_window(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring_view(name) != L"KavitelMainWindow") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND main_window_of_this_thread() {
  HWND window = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), take_main_window, reinterpret_cast<LPARAM>(&window));
  return window;
}

TEST(WindowsShell, TheMainWindowIsMadeHiddenWithItsTitleSizeAndLeastSizeAndClosingHidesIt) {
  auto shell = make();
  platform::ShellOptions options;
  // Smaller than the program's own window: wine's null display is 1024 x 768, and a window
  // never grows beyond the screen.
  options.window = {.title = "Кавител — печать этикеток для ПВЗ",
                    .width = 640,
                    .height = 480,
                    .min_width = 500,
                    .min_height = 400};
  int closes = 0;
  options.on_close = [&] { ++closes; };
  options.setup = [&]() -> std::expected<void, std::string> {
    HWND window = main_window_of_this_thread();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return {};
    EXPECT_FALSE(IsWindowVisible(window));
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_EQ(platform::win32::utf8_of_wide(title), "Кавител — печать этикеток для ПВЗ");
    const UINT dpi = GetDpiForWindow(window);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, MulDiv(640, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(480, static_cast<int>(dpi), 96));
    // Asked to shrink below its least size, the window stops there.
    SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, MulDiv(500, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(400, static_cast<int>(dpi), 96));
    // Zoom and theme are taken before the view exists; a zoom out of range is refused.
    EXPECT_TRUE(shell->set_zoom(1.5));
    EXPECT_EQ(shell->set_zoom(0.1), std::unexpected(std::string("Недопустимый масштаб окна.")));
    EXPECT_TRUE(shell->set_theme(platform::Theme::dark));
    ShowWindow(window, SW_SHOW);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(closes, 0);  // closing the window is not the application's way out
    shell->post_to_main([&] { shell->request_exit(0); });
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 0);
}

// Moved to a screen of another scale, the window takes the rectangle the system suggests for it
// there, larger or smaller, instead of keeping its size in pixels.
TEST(WindowsShell, OnAScreenOfAnotherScaleTheWindowTakesTheSuggestedRectangle) {
  auto shell = make();
  platform::ShellOptions options;
  options.window = {.title = "Кавител", .width = 400, .height = 300};
  options.setup = [&]() -> std::expected<void, std::string> {
    HWND window = main_window_of_this_thread();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return {};
    const struct {
      UINT dpi;
      RECT suggested;
    } cases[] = {
        {144, {30, 40, 30 + 700, 40 + 520}},  // 150 %: the window grows
        {96, {50, 60, 50 + 460, 60 + 350}},   // back at 100 %: it shrinks
    };
    for (const auto& [dpi, suggested] : cases) {
      SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
      RECT now{};
      GetWindowRect(window, &now);
      EXPECT_TRUE(EqualRect(&now, &suggested))
          << dpi << " dpi: " << now.left << "," << now.top << " " << now.right - now.left << "x"
          << now.bottom - now.top;
    }
    shell->post_to_main([&] { shell->request_exit(0); });
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 0);
}

// Clicks OK in the first message box captioned "Кавител" that this process shows, and gives its
// text; the wait only guards against a hang.
std::string answer_message_box() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND box = FindWindowW(L"#32770", L"Кавител"); box != nullptr) {
      wchar_t text[1024] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text control
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return platform::win32::utf8_of_wide(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(WindowsShell, WithoutARuntimeShowingTheWindowSaysSoAndTheProgramRunsOn) {
  auto shell = make();
  platform::ShellOptions options;
  std::string box_text;
  std::thread clicker;
  options.web_data_folder = std::filesystem::temp_directory_path() / "kavitel-webview-test";
  options.setup = [&]() -> std::expected<void, std::string> {
    clicker = std::thread([&] { box_text = answer_message_box(); });
    EXPECT_TRUE(shell->show_window());  // returns once the box is answered
    EXPECT_TRUE(shell->unminimize_window());
    EXPECT_TRUE(shell->focus_window());
    EXPECT_FALSE(IsWindowVisible(main_window_of_this_thread()));
    shell->post_to_main([&] { shell->request_exit(5); });
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 5);
  clicker.join();
  EXPECT_NE(box_text.find("WebView2"), std::string::npos) << box_text;
  EXPECT_NE(box_text.find("Печать этикеток и расширение работают"), std::string::npos) << box_text;
}

TEST(PageChannel, ReadsACallAndRefusesMalformedOnesUnderTheirId) {
  auto call = read_page_message("k1.7\nsave_settings\n{\n\"a\": \"x\ny\"}");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "k1.7");
  ASSERT_TRUE(call->call);
  EXPECT_EQ(call->call->name, "save_settings");
  EXPECT_EQ(call->call->args_json, "{\n\"a\": \"x\ny\"}");  // line breaks in the arguments stay

  const std::string bad = "Неверный вызов команды.";
  for (const std::string& text :
       {std::string("k1.2\n\n{}"), std::string("k1.2\nsnapshot\n"), std::string("k1.2\nsnapshot"),
        "k1.2\n" + std::string(129, 'a') + "\n{}"}) {
    auto refused = read_page_message(text);
    ASSERT_TRUE(refused) << text;
    EXPECT_EQ(refused->id, "k1.2") << text;
    EXPECT_EQ(refused->call, std::unexpected(bad)) << text;
  }
  // The id becomes the path of the answer's address: nothing there but letters, digits, '.',
  // '-' and '_'.
  for (const std::string id : {"k1/2", "k1?2", "k1#2", "k1%2F", "k 1", "k1\r", "кл.1"}) {
    auto refused = read_page_message(id + "\nsnapshot\n{}");
    ASSERT_TRUE(refused) << id;
    EXPECT_EQ(refused->id, id);
    EXPECT_EQ(refused->call, std::unexpected(bad)) << id;
  }
  // Without an id there is nobody to answer.
  for (const std::string& text :
       {std::string(""), std::string("snapshot"), std::string("\nsnapshot\n{}"),
        std::string(65, 'k') + "\nsnapshot\n{}"}) {
    EXPECT_FALSE(read_page_message(text)) << text;
  }
}

TEST(PageChannel, AnswersCarryTheIdAndTheOutcome) {
  EXPECT_EQ(page_answer("k1.7", std::expected<void, std::string>()), "k1.7\nready\n");
  EXPECT_EQ(page_answer("k1.8", std::unexpected(std::string("Принтер не выбран.\nСнова"))),
            "k1.8\nerror\nПринтер не выбран.\nСнова");
}

TEST(PageChannel, OnlyTheUisOwnOriginCounts) {
  const std::string_view origin = "http://wendle.localhost";
  for (std::string_view own : {"http://wendle.localhost", "http://wendle.localhost/",
                               "http://wendle.localhost/index.html?x=1",
                               "http://wendle.localhost?x", "http://wendle.localhost#top"}) {
    EXPECT_TRUE(is_own_address(origin, own)) << own;
  }
  for (std::string_view other : {"http://wendle.localhost.example/", "http://wendle.localhostx/",
                                 "http://wendle.localhost:8080/", "https://wendle.localhost/",
                                 "http://evil.example/http://wendle.localhost/", ""}) {
    EXPECT_FALSE(is_own_address(origin, other)) << other;
  }
}

TEST(PageChannel, ResponseHeadersLeaveOutAnyThatWouldAddHeadersOfTheirOwn) {
  platform::AssetResponse response{.headers = {{"Content-Type", "text/html"},
                                               {"X-Bad", "a\r\nSet-Cookie: x=1"},
                                               {"X\nBad", "b"},
                                               {"Content-Security-Policy", "default-src 'self'"}}};
  EXPECT_EQ(response_headers(response),
            L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'");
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

// The shell's hidden event window, not the main window.
BOOL CALLBACK take_window(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring_view(name) != L"KavitelShell") return TRUE;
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

// The end of the session: asked first, the shell agrees; an end called off runs nothing; the end
// itself runs the application's whole exit within the message, as the system may end the
// process once it is answered.
TEST(WindowsShell, TheSessionsEndRunsTheWholeExitWithinTheMessage) {
  auto shell = make();
  std::vector<std::string> seen;
  platform::ShellOptions options;
  options.on_close = [&] { seen.push_back("close"); };
  options.on_session_end = [&] {
    seen.push_back("session end");
    shell->request_exit(5);
  };
  options.setup = [&]() -> std::expected<void, std::string> {
    HWND window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), take_window, reinterpret_cast<LPARAM>(&window));
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(seen.empty());
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(seen, std::vector<std::string>{"session end"});
    return {};
  };
  EXPECT_EQ(shell->run(std::move(options)), 5);
}

}  // namespace
