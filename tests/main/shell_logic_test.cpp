// The window application's logic against the fake shell: command line, setup, tray, second
// launch, the dispatcher and the native host registration.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/app_context.h"
#include "main/command_line.h"
#include "main/commands.h"
#include "main/data_folder.h"
#include "main/links.h"
#include "main/native_host.h"
#include "main/setup.h"
#include "main/window.h"
#include "platform/fake/autostart.h"
#include "platform/fake/browsers.h"
#include "platform/fake/file_locks.h"
#include "platform/fake/launcher.h"
#include "platform/fake/native_hosts.h"
#include "platform/fake/print/fake_spooler.h"
#include "platform/fake/self_install.h"
#include "platform/fake/shell.h"
#include "platform/files.h"
#include "support/testing.h"

namespace app {
namespace {

using Args = std::vector<std::string>;

// The data folder's lock as the start meets it: held for as long as the answer lives, and
// refused, naming the folder, while another program holds it or it cannot be had.
TEST(DataFolderLock, HeldByOneProgramAtATime) {
  kvtest::TempDir dir;
  // The folder does not exist yet; taking the lock must also create it. Its Cyrillic name has to
  // appear unchanged in the messages below.
  const std::filesystem::path data = dir.path() / platform::path_from_utf8("Данные");
  const std::string folder = platform::utf8_of(data);
  platform::FakeFileLocks locks;
  {
    // The lock lives inside this answer, so the end of the block releases it. A caller that drops
    // the answer early loses the folder's protection.
    auto held = lock_data_dir(data, locks);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_TRUE(locks.holds(data / "kavitel.lock"));
  }
  EXPECT_FALSE(locks.holds(data / "kavitel.lock"));
  // The temporary answer is dropped at once; what counts is that the folder can be locked again
  // after its release.
  EXPECT_TRUE(lock_data_dir(data, locks));

  platform::FakeFileLocks elsewhere;
  // From here on the file counts as held by another program, which must give a different sentence
  // from a lock that failed.
  elsewhere.hold_elsewhere(data / "kavitel.lock");
  auto held_elsewhere = lock_data_dir(data, elsewhere);
  ASSERT_FALSE(held_elsewhere);
  EXPECT_EQ(held_elsewhere.error(),
            "Кавител уже работает с папкой данных " + folder +
                " в другом сеансе: закройте его там и запустите Кавител снова.");

  locks.fail_with("Отказано в доступе (os error 13)");
  EXPECT_EQ(lock_data_dir(data, locks).error(),
            "Не удалось открыть папку данных " + folder + ": Отказано в доступе (os error 13)");
  platform::FakeFileLocks other;
  const std::filesystem::path file = dir.path() / platform::path_from_utf8("файл");
  kvtest::write_file(file, "");
  // The parent is a regular file, so the folder cannot be created. This failure comes before any
  // locking, and only the start of its sentence is compared because the system's reason follows.
  auto under_file = lock_data_dir(file / "data", other);
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("Не удалось открыть папку данных " +
                                             platform::utf8_of(file / "data") + ": "))
      << under_file.error();
}

TEST(CommandLine, ChoosesTheStartMode) {
  struct Case {
    Args args;
    int mode;  // variant index: 0 native host, 1 probe, 2 window
  };
  // An extension's address decides the mode only as the first argument after the program's name,
  // and then it wins even over "--wb-probe". The probe switch is found further along too. Both are
  // matched with regard to case, and whatever is not recognised starts the window.
  const Case cases[] = {
      {{"k", "chrome-extension://abc/", "--wb-probe", "out"}, 0},
      {{"k", "--background", "chrome-extension://abc/"}, 2},
      {{"k", "Chrome-Extension://abc/"}, 2},
      {{"k", "--data-dir", "d", "--wb-probe"}, 1},
      {{"k", "--WB-PROBE"}, 2},
  };
  for (const auto& c : cases) {
    auto mode = read_command_line(c.args);
    ASSERT_TRUE(mode) << c.args[1];
    EXPECT_EQ(static_cast<int>(mode->index()), c.mode) << c.args[1];
  }
}

TEST(CommandLine, ReadsTheDataFolderAndBackground) {
  auto start = [](Args args) { return std::get<WindowStart>(*read_command_line(args)); };
  // The first folder given wins over a later one.
  auto twice = start({"k", "--data-dir", "a", "--data-dir", "b"});
  EXPECT_EQ(twice.data_dir, std::filesystem::path("a"));
  EXPECT_FALSE(twice.background);
  // The word after "--data-dir" is taken as the folder whatever it looks like, and the same word
  // is still seen as a switch: "--background" serves as both here.
  auto switch_as_folder = start({"k", "--data-dir", "--background"});
  EXPECT_EQ(switch_as_folder.data_dir, std::filesystem::path("--background"));
  EXPECT_TRUE(switch_as_folder.background);
  // Neither the form with "=" nor the upper-case one is recognised; they are passed over without
  // an error, and no folder counts as chosen.
  EXPECT_FALSE(start({"k", "--data-dir=d", "--DATA-DIR", "x"}).custom_data_dir());
  // Unlike an unknown word, a "--data-dir" with nothing after it is an error, so the program does
  // not quietly start on the default folder.
  EXPECT_EQ(read_command_line({"k", "x", "--data-dir"}).error(), "--data-dir needs a folder");
}

// A loaded state in a temporary folder, the fake shell and fakes for everything outside.
class ShellLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are saved before the state is loaded, so the zoom and theme the tests expect
    // travel through the file.
    state::Settings settings;
    settings.ui_scale = 150;
    settings.ui_theme = state::UiTheme::dark;
    ASSERT_TRUE(state::write_settings_json(dir_ / "settings.json", settings));
    auto loaded = state::load_app_state(dir_.path(), false);
    ASSERT_TRUE(loaded) << loaded.error();
    services_.state = *loaded;
    // Autostart is reached through the state's checks, while the other fakes hang on the services.
    services_.state->checks.autostart = autostart_;
    services_.shell = &shell_;
    services_.browsers = browsers_;
    services_.launcher = launcher_;
    services_.spooler = spooler_;
    services_.workers = {
        .print_worker = [this] { return started("print_worker"); },
        .polka_watcher = [this] { return started("polka_watcher"); },
        .wb_watcher = [this] { return started("wb_watcher"); },
        .wb_window_watcher = [this] { return started("wb_window_watcher"); },
        .bridge = [this] { return started("bridge"); },
        .update_task = [this] { return started("update_task"); },
    };
  }

  std::expected<void, std::string> started(std::string name) {
    shell_.calls.push_back("start " + name);
    return {};
  }

  // Takes main_lock itself, so call it with that lock free.
  std::string error_line() {
    std::lock_guard lock(services_.state->main_lock);
    return services_.state->shared.bridge_error;
  }

  kvtest::TempDir dir_;
  platform::FakeShell shell_;
  std::shared_ptr<platform::FakeAutostart> autostart_ = std::make_shared<platform::FakeAutostart>();
  std::shared_ptr<platform::FakeBrowsers> browsers_ = std::make_shared<platform::FakeBrowsers>();
  std::shared_ptr<platform::FakeLauncher> launcher_ = std::make_shared<platform::FakeLauncher>();
  std::shared_ptr<platform::fake::FakeSpooler> spooler_ =
      std::make_shared<platform::fake::FakeSpooler>();
  // Declared last and so destroyed first: it holds a plain pointer to shell_, which must outlive
  // it.
  Services services_;
};

TEST_F(ShellLogic, SetupRunsItsStepsInOrder) {
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = false, .background = false}));
  // The saved scale of 150 percent becomes a zoom of 1.5. Zoom, theme and tray come before the
  // workers because a failure there must end the start with nothing running; the window is shown
  // last.
  const Args expected = {"set_zoom 1.5",       "set_theme dark",          "set_tray",
                         "start print_worker", "start polka_watcher",     "start update_task",
                         "start wb_watcher",   "start wb_window_watcher", "start bridge",
                         "show_window",        "unminimize_window",       "focus_window"};
  EXPECT_EQ(shell_.calls, expected);
  EXPECT_EQ(autostart_->calls(), 1);
  ASSERT_EQ(shell_.tray.items.size(), 3u);
  EXPECT_EQ(shell_.tray.items[1].label, "Приостановить / продолжить автопечать");
}

// Windows has no main window yet: the program runs on from the tray with every worker.
TEST_F(ShellLogic, SetupWithoutTheWindowLeavesZoomAndThemeAndStartsEverything) {
  shell_.has_main_window = false;
  // Each window call is set to fail, so a setup that made one in spite of the missing window would
  // not get through unnoticed.
  shell_.failing = {"set_zoom", "set_theme", "show_window", "unminimize_window", "focus_window"};
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = false, .background = false}));
  const Args expected = {"set_tray",          "start print_worker", "start polka_watcher",
                         "start update_task", "start wb_watcher",   "start wb_window_watcher",
                         "start bridge"};
  EXPECT_EQ(shell_.calls, expected);
}

// No background update check either: the view stays "idle" until the operator checks.
TEST_F(ShellLogic, SetupWithDataDirAndBackgroundSkipsAutostartAndWindow) {
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = true, .background = true}));
  EXPECT_EQ(autostart_->calls(), 0);
  // Zoom, theme and tray still come first and are cut off here. The last five calls show both
  // things left out: the update task, due to the chosen folder, and the window, due to the
  // background start.
  const Args started(shell_.calls.end() - 5, shell_.calls.end());
  EXPECT_EQ(started, (Args{"start print_worker", "start polka_watcher", "start wb_watcher",
                           "start wb_window_watcher", "start bridge"}));
}

TEST_F(ShellLogic, TrayIconClickAndOpenItemShowTheWindow) {
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = true, .background = true}));
  const Args shown = {"show_window", "unminimize_window", "focus_window"};
  // Setup has filled the list; clearing it leaves only what the click causes.
  shell_.calls.clear();
  shell_.click_tray_icon();
  EXPECT_EQ(shell_.calls, shown);
  shell_.calls.clear();
  shell_.click_tray("open");
  EXPECT_EQ(shell_.calls, shown);
}

TEST_F(ShellLogic, AutostartFailureGoesToTheErrorLineAndStartGoesOn) {
  autostart_->fail_with("Permission denied (os error 13)");
  ASSERT_TRUE(setup_app(services_, {}));
  // The reason is shown to the operator in the bridge's error line, while setup itself still
  // reports success.
  EXPECT_EQ(error_line(), "Автозапуск не настроен: Permission denied (os error 13)");
}

// The extension is written out at a start without "--data-dir" only; a failure is not fatal.
TEST_F(ShellLogic, SetupWritesTheExtensionUnlessTheDataFolderIsChosen) {
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = true, .background = true}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Ozon extension"));
  // The same services are set up a second time, so the earlier call's lack of files is due to its
  // custom_data_dir flag alone.
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = false, .background = true}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Ozon extension/manifest.json"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Kavitel-Ozon-extension.zip"));
  EXPECT_EQ(error_line(), "");

  // An empty file in the place of the folder makes the preparation fail.
  std::filesystem::remove_all(dir_ / "Ozon extension");
  kvtest::write_file(dir_ / "Ozon extension", "");
  ASSERT_TRUE(setup_app(services_, {.custom_data_dir = false, .background = true}));
  EXPECT_TRUE(error_line().starts_with("Не удалось подготовить расширение: ")) << error_line();
  // The bridge is the last worker to start, so its call at the end shows that the failure did not
  // cut the start short.
  EXPECT_EQ(shell_.calls.back(), "start bridge");
}

// The shelf page opens at a start without "--data-dir" when the shelf settings ask for it and
// an extension is there to read it; whatever stands in the way, the start goes on silently.
TEST_F(ShellLogic, SetupOpensTheShelfPageOnlyWhenAskedAndAnExtensionIsPaired) {
  struct Case {
    const char* what;
    bool enabled, launch_browser, paired, installed, custom_data_dir, starts;
    bool opened;
  };
  // The first row meets every condition, and each later row changes exactly one of them, so a
  // wrong result points at the condition at fault.
  const Case cases[] = {
      {"asked, paired, installed", true, true, true, true, false, true, true},
      {"assistant off", false, true, true, true, false, true, false},
      {"no launch at start", true, false, true, true, false, true, false},
      {"no extension paired", true, true, false, true, false, true, false},
      {"chosen browser missing", true, true, true, false, false, true, false},
      {"browser does not start", true, true, true, true, false, false, false},
      {"data folder chosen", true, true, true, true, true, true, false},
  };
  const std::string edge = "/opt/microsoft/msedge/microsoft-edge";
  // The rounds share one state, so everything a row controls is set again before its setup runs.
  for (const auto& c : cases) {
    {
      // The shelf's lock and the main lock are taken in separate blocks and so are not held
      // together, and both are free when setup_app runs.
      std::lock_guard lock(services_.state->shelf->lock);
      services_.state->shelf->config.enabled = c.enabled;
      services_.state->shelf->config.launch_browser = c.launch_browser;
      services_.state->shelf->config.browser = polka::Browser::edge;
    }
    {
      std::lock_guard lock(services_.state->main_lock);
      services_.state->shared.clients.clear();
      if (c.paired) services_.state->shared.clients.push_back({.id = "a", .token = "t"});
    }
    // Chrome is installed in every round. In the row without Edge this shows that no other browser
    // is opened in place of the chosen one.
    browsers_->installed = {{"chrome", "/usr/bin/google-chrome"}};
    if (c.installed) browsers_->installed["edge"] = edge;
    launcher_->calls.clear();
    launcher_->failure.reset();
    if (!c.starts) launcher_->failure = "Permission denied (os error 13)";
    shell_.calls.clear();

    ASSERT_TRUE(setup_app(services_, {.custom_data_dir = c.custom_data_dir, .background = true}))
        << c.what;
    const std::vector<platform::FakeLauncher::Call> opened = {
        {"start", edge, "https://turbo-pvz.ozon.ru/outbound/selection?ozon_polka_watch=1"}};
    // A refused start leaves no entry in the launcher's list, so the row where the browser does
    // not start also expects an empty one.
    EXPECT_EQ(launcher_->calls, c.opened ? opened : decltype(opened){}) << c.what;
    EXPECT_EQ(shell_.calls.back(), "start bridge") << c.what;
    // An empty line even in the rows where the browser is missing or will not start: the page is a
    // convenience, and its failure is not shown.
    EXPECT_EQ(error_line(), "") << c.what;
  }
}

TEST_F(ShellLogic, TrayOrZoomFailureEndsSetupBeforeAnyWorker) {
  for (const char* failing : {"set_zoom", "set_tray"}) {
    shell_.calls.clear();
    // This assignment replaces the previous round's failure, so just one step fails at a time.
    shell_.failing = {failing};
    auto result = setup_app(services_, {});
    EXPECT_EQ(result.error(), std::string(failing) + " failed");
    for (const auto& call : shell_.calls) EXPECT_FALSE(call.starts_with("start")) << failing;
  }
}

TEST_F(ShellLogic, TrayPauseFlipsAutoPrintAndExitEndsTheLoop) {
  // Takes the lock anew for each reading and lets it go, so it is not held while the menu is
  // handled.
  auto auto_print = [&] {
    std::lock_guard lock(services_.state->main_lock);
    return services_.state->shared.settings.auto_print;
  };
  bool before = auto_print();
  handle_tray_menu(services_, "pause");
  EXPECT_EQ(auto_print(), !before);
  // The change must reach the file as well as the memory. With auto-print on at first, the file
  // now has to say false.
  EXPECT_NE(kvtest::read_file(dir_ / "settings.json")
                .find("\"auto_print\": " + std::string(before ? "false" : "true")),
            std::string::npos);
  handle_tray_menu(services_, "pause");
  EXPECT_EQ(auto_print(), before);
  handle_tray_menu(services_, "unknown");
  handle_tray_menu(services_, "exit");
  // Setup was not run here, so this is the whole list: pausing and the unknown item asked nothing
  // of the shell.
  EXPECT_EQ(shell_.calls, Args{"request_exit 0"});
}

TEST_F(ShellLogic, SecondLaunchShowsTheWindowUnlessBackground) {
  // Only the exact "--background" keeps the window hidden; another case or an added "=1" does not.
  // A different data folder makes no difference: the running program shows its window.
  const std::pair<Args, bool> cases[] = {
      {{"k"}, true},
      {{"k", "--data-dir", "elsewhere"}, true},
      {{"k", "--Background"}, true},
      {{"k", "--background=1"}, true},
      {{"k", "--background"}, false},
  };
  for (const auto& [args, shown] : cases) {
    shell_.calls.clear();
    handle_second_launch(shell_, args);
    EXPECT_EQ(!shell_.calls.empty(), shown) << args.back();
  }
}

// The dispatcher with the program's real permission table; async commands run on a thread.
class Dispatcher : public ShellLogic {
 protected:
  void SetUp() override {
    // The base part comes first, as it fills the services that the dispatcher is built on.
    ShellLogic::SetUp();
    auto context = config::build_app_context(config::embedded_ui_assets());
    ASSERT_TRUE(context) << context.error();
    context_.emplace(std::move(*context));
    // The third argument is how the dispatcher runs a task away from the calling thread. The
    // threads are detached, so a test must wait for its answer, as call() does.
    dispatcher_.emplace(services_, context_->command_authority,
                        [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  }

  // Turns the callback into a plain return value: it blocks until the command answers, which may
  // happen on another thread. The callback refers to the local promise, so returning before the
  // answer would leave it dangling. A command that failed to answer would hang the test.
  platform::CommandResult call(std::string name, std::string args = "{}") {
    std::promise<platform::CommandResult> answered;
    auto answer = answered.get_future();
    dispatcher_->invoke(std::move(name), std::move(args),
                        [&](platform::CommandResult r) { answered.set_value(std::move(r)); });
    return answer.get();
  }

  std::optional<config::AppContext> context_;
  // Built with the authority inside context_, so it is declared after it and destroyed before it.
  std::optional<CommandDispatcher> dispatcher_;
};

TEST_F(Dispatcher, RefusesUnknownNamesAndCommandsOutsideThePermissionTable) {
  // Names are compared exactly: a capital letter or a trailing space makes an unknown command.
  EXPECT_EQ(call("Snapshot").error(), "Команда `Snapshot` не найдена.");
  EXPECT_EQ(call("snapshot ").error(), "Команда `snapshot ` не найдена.");
  // A plugin command gets the permission table's sentence instead of "not found".
  EXPECT_EQ(call("plugin:shell|execute").error(),
            "Command plugin:shell|execute not allowed by ACL");
}

TEST_F(Dispatcher, SnapshotIgnoresUnrelatedArguments) {
  auto answer = call("snapshot", R"({"unrelated": 1})");
  ASSERT_TRUE(answer) << answer.error();
  // Just the beginning is compared, since the rest of the snapshot depends on the state.
  EXPECT_TRUE(answer->starts_with("{\"development\":false,")) << *answer;
}

TEST_F(Dispatcher, ExtensionIsPreparedSavedAndItsFolderOpened) {
  const auto folder = platform::utf8_of(dir_ / "Ozon extension");
  const auto archive = platform::utf8_of(dir_ / "Kavitel-Ozon-extension.zip");
  EXPECT_EQ(call("prepare_extension").value(),
            json::write_compact(
                json::Object{{"folder", folder}, {"archive", archive}, {"version", "0.6.3"}}));

  std::vector<platform::FileDialog> dialogs;
  // Empty at first, which the dialog hands back as a cancelled choice. The lambda below refers to
  // it, so a later assignment changes the next dialog's answer.
  std::optional<std::string> chosen;
  shell_.answer_dialog = [&](const platform::FileDialog& dialog) -> platform::FileChoice {
    dialogs.push_back(dialog);
    return chosen;
  };
  // Cancelling is no error: the command succeeds with null and saves nothing.
  EXPECT_EQ(call("save_extension").value(), "null");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Сохранить расширение Ozon");
  EXPECT_EQ(dialogs[0].suggested_name, "Kavitel-Ozon-extension.zip");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "Архив ZIP");
  EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"zip"});
  // The dialog's answer is UTF-8 text: a name outside ASCII reaches the file system unchanged.
  chosen = platform::utf8_of(dir_.path() / platform::path_from_utf8("Расширение для ПВЗ.zip"));
  EXPECT_EQ(call("save_extension").value(), json::quote(*chosen));
  // The saved file must equal the prepared archive byte for byte.
  EXPECT_EQ(kvtest::read_file(platform::path_from_utf8(*chosen)),
            kvtest::read_file(platform::path_from_utf8(archive)));

  EXPECT_EQ(call("open_extension_folder").value(), "null");
  // The entry holds the kind of call, the program and the argument; the program is empty because a
  // folder is opened by the desktop's own choice.
  EXPECT_EQ(launcher_->calls.back(), (platform::FakeLauncher::Call{"folder", "", folder}));
  launcher_->failure = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_extension_folder").error(),
            "Не удалось открыть папку: No such file or directory (os error 2)");
}

TEST_F(Dispatcher, BadArgumentsRunNothing) {
  // A missing key, a wrong type, a value in the wrong case, a key given twice, and arguments that
  // are not an object. The comparison covers the start of the sentence, so the parser may add
  // details after it.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "Неверный аргумент `target` команды `open_help_link`: ключ не передан"},
      {R"({"target": 5})", "Неверный аргумент `target` команды `open_help_link`: expected value"},
      {R"({"target": "Support"})",
       "Неверный аргумент `target` команды `open_help_link`: unknown variant"},
      {R"({"target": "support", "target": "max"})",
       "Неверный аргумент `target` команды `open_help_link`: ключ передан дважды"},
      {"[]",
       "Неверный аргумент `target` команды `open_help_link`: аргументы должны быть объектом JSON"},
  };
  for (const auto& [args, sentence] : cases) {
    auto answer = call("open_help_link", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with(sentence)) << args << " → " << answer.error();
  }
  // The arguments are checked before the command runs, so nothing was opened in any of the cases.
  EXPECT_TRUE(launcher_->calls.empty());
}

TEST_F(Dispatcher, OpensHelpLinksAndBrowsers) {
  EXPECT_EQ(call("open_help_link", R"({"target": "ozon"})").value(), "null");
  EXPECT_EQ(launcher_->calls.at(0).argument, "https://turbo-pvz.ozon.ru/");

  EXPECT_EQ(call("open_extension_browser", R"({"browser": "yandex"})").error(),
            "Выбранный браузер не установлен. Выберите другой браузер или скопируйте адрес "
            "страницы расширений.");
  browsers_->installed["yandex"] = "/opt/yandex/browser/yandex-browser";
  EXPECT_EQ(call("open_extension_browser", R"({"browser": "yandex"})").value(), "null");
  // The page's address depends on the browser: Yandex Browser has its own scheme, not Chrome's.
  EXPECT_EQ(launcher_->calls.back(),
            (platform::FakeLauncher::Call{"start", "/opt/yandex/browser/yandex-browser",
                                          "browser://extensions/"}));
  launcher_->failure = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_extension_browser", R"({"browser": "yandex"})").error(),
            "Не удалось открыть браузер: No such file or directory (os error 2)");

  // The launcher's failure is still set, but the list only looks up what is installed. It keeps a
  // fixed order and includes the browsers that are missing.
  EXPECT_EQ(call("extension_browsers").value(),
            R"([{"id":"chrome","name":"Google Chrome","installed":false,)"
            R"("extensions_url":"chrome://extensions/"},)"
            R"({"id":"edge","name":"Microsoft Edge","installed":false,)"
            R"("extensions_url":"edge://extensions/"},)"
            R"({"id":"yandex","name":"Яндекс Браузер","installed":true,)"
            R"("extensions_url":"browser://extensions/"}])");
}

// The shelf page in the browser of the saved shelf settings, whatever else is installed.
TEST_F(Dispatcher, OpensTheShelfPageInTheChosenBrowser) {
  browsers_->installed["chrome"] = "/usr/bin/google-chrome";
  {
    std::lock_guard lock(services_.state->shelf->lock);
    services_.state->shelf->config.browser = polka::Browser::yandex;
  }
  // Chrome is installed, yet the command refuses: the choice in the settings is not replaced by
  // another browser.
  EXPECT_EQ(call("open_polka").error(), "Выбранный браузер не установлен.");
  EXPECT_TRUE(launcher_->calls.empty());

  browsers_->installed["yandex"] = "/opt/yandex/browser/yandex-browser";
  EXPECT_EQ(call("open_polka").value(), "null");
  // Asking twice starts the browser twice; the command does not remember that the page was opened.
  EXPECT_EQ(call("open_polka").value(), "null");
  const platform::FakeLauncher::Call opened{
      "start", "/opt/yandex/browser/yandex-browser",
      "https://turbo-pvz.ozon.ru/outbound/selection?ozon_polka_watch=1"};
  EXPECT_EQ(launcher_->calls, (std::vector{opened, opened}));

  launcher_->failure = "Permission denied (os error 13)";
  // The system's reason is left out here, unlike in the answer of open_extension_browser.
  EXPECT_EQ(call("open_polka").error(), "Не удалось открыть Ozon Полку.");
}

TEST_F(Dispatcher, PrintersRunOffTheMainThread) {
  // The unnamed printer is dropped, the two entries for "Zebra" become one, and the names come
  // back sorted.
  spooler_->names = {"Zebra", "", "Argox", "Zebra"};
  EXPECT_EQ(call("printers").value(), R"(["Argox","Zebra"])");
}

TEST_F(Dispatcher, ExitAppEndsTheLoopAndAnswersNull) {
  EXPECT_EQ(call("exit_app").value(), "null");
  EXPECT_EQ(shell_.calls, Args{"request_exit 0"});
}

// The update commands with a server that has nothing new and an installer that cannot start.
TEST_F(Dispatcher, UpdateCommandsCheckInstallAndStoreThePreference) {
  // Offers the very version that is running, 0.6.3, so a check finds nothing newer and needs no
  // package for any platform.
  class NoUpdate final : public updates::Source {
    std::expected<std::string, updates::FetchError> fetch(const std::string&, std::size_t,
                                                          const updates::Progress&) override {
      return R"({"version": "0.6.3", "platforms": {}})";
    }
  };
  auto installer = std::make_shared<platform::FakeSelfInstaller>();
  // Set after the dispatcher was built, which works because the dispatcher looks at these same
  // services when a command runs. The fixed clock makes checked_at an exact 1790157600 in the
  // answers.
  services_.updates = std::make_shared<const updates::UpdateFacility>(
      updates::UpdateFacility{.base_url = "https://updates.example",
                              .public_key = kvtest::usable_update_key,
                              .running = config::parse_semver("0.6.3").value(),
                              .source = std::make_shared<NoUpdate>(),
                              .installer = installer,
                              .now = [] { return std::int64_t{1'790'157'600}; }});
  // The part of the view that stays the same while "automatic" in front of it changes.
  const std::string current =
      R"("state":"current","version":"","notes":"","progress":0,"checked_at":1790157600,)"
      R"("message":"Установлена последняя версия"})";
  EXPECT_EQ(call("check_updates"), R"({"automatic":true,)" + current);
  // The check found nothing, so there is no package to install and the installer is not reached.
  EXPECT_EQ(call("install_update"), std::unexpected(std::string("Нет загруженного обновления.")));
  // Storing the preference leaves the result of the last check in the view.
  EXPECT_EQ(call("set_auto_updates", R"({"enabled": false})"), R"({"automatic":false,)" + current);
  EXPECT_EQ(kvtest::read_file(dir_ / "update-settings.json"), "{\n  \"automatic\": false\n}");
  // The text "false" is not a boolean; it is refused, not converted.
  EXPECT_FALSE(call("set_auto_updates", R"({"enabled": "false"})"));

  {
    // The pending update is put in by hand, since this server never offers one. The lock is
    // released at the end of the block, before the command is called.
    auto& updater = *services_.state->updater;
    std::lock_guard lock(updater.lock);
    updater.pending = updates::PendingUpdate{
        .version = "0.6.4", .package = std::make_shared<const std::string>("new program")};
  }
  EXPECT_EQ(call("install_update"),
            std::unexpected(std::string("Не удалось запустить установку обновления.")));
  // The package did reach the installer, so the failure above comes from starting it and not from
  // a missing update.
  EXPECT_EQ(installer->installed(), std::vector<std::string>{"new program"});
}

TEST(DefaultBrowser, FollowsTheHttpsHandlerWhenThatBrowserIsInstalled) {
  struct Case {
    std::string handler;
    std::vector<std::string> installed;
    polka::Browser expected;
  };
  // The handler's browser wins when it is installed, even if another one is there too:
  // "YandexHTML" with Edge and Yandex gives Yandex. Otherwise an installed browser is taken, and
  // with none installed the answer is still Chrome, so callers must not read the result as proof
  // that it is there.
  const Case cases[] = {
      {"MSEdgeHTM", {"chrome", "edge"}, polka::Browser::edge},
      {"MSEdgeHTM", {"chrome"}, polka::Browser::chrome},
      {"YandexHTML", {"edge", "yandex"}, polka::Browser::yandex},
      {"msedgehtm", {"edge"}, polka::Browser::edge},  // not Edge's name: first installed
      {"MSEdg", {"yandex"}, polka::Browser::yandex},
      {"", {}, polka::Browser::chrome},
  };
  for (const auto& c : cases) {
    platform::FakeBrowsers browsers;
    browsers.handler = c.handler;
    for (const auto& id : c.installed) browsers.installed[id] = "/usr/bin/" + id;
    EXPECT_EQ(default_browser(browsers), c.expected) << c.handler;
  }
}

class Registration : public ShellLogic {
 protected:
  platform::FakeNativeHostRegistrar registrar_;
};

TEST_F(Registration, WritesTheManifestThenRegistersEveryBrowser) {
  // The quotes and the backslash have to be escaped in the manifest; pasted in raw they would
  // break its JSON.
  registrar_.executable = "/opt/Kavitel \"new\"\\kavitel";
  // The id comes with spaces and a line end around it; these must be trimmed, or the allowed
  // origin would not match the extension.
  register_native_host(*services_.state, registrar_, "  amhboilmpnbbalnchpeajamfjmjgamhm\n");
  std::string expected = R"({
  "allowed_origins": [
    "chrome-extension://amhboilmpnbbalnchpeajamfjmjgamhm/"
  ],
  "description": "Кавител — подключение расширения",
  "name": "kavitel.desktop",
  "path": "/opt/Kavitel \"new\"\\kavitel",
  "type": "stdio"
})";
  EXPECT_EQ(kvtest::read_file(dir_ / "native-host.json"), expected);
  ASSERT_EQ(registrar_.registrations.size(), 4u);
  // The registrations follow the order of kHostBrowsers, and each one gets both the manifest's
  // path and the same text that was written to the file.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(registrar_.registrations[i].browser, platform::kHostBrowsers[i]);
    EXPECT_EQ(registrar_.registrations[i].manifest, dir_ / "native-host.json");
    EXPECT_EQ(registrar_.registrations[i].manifest_json, expected);
  }
  EXPECT_EQ(error_line(), "");
}

TEST_F(Registration, StopsAtTheFirstFailureAndShowsIt) {
  // Edge comes right after Chrome, so one registration stands and the browsers after Edge are not
  // tried. What was already registered is not undone.
  registrar_.failing_browser = platform::HostBrowser::edge;
  register_native_host(*services_.state, registrar_, "amhboilmpnbbalnchpeajamfjmjgamhm");
  ASSERT_EQ(registrar_.registrations.size(), 1u);
  EXPECT_EQ(registrar_.registrations[0].browser, platform::HostBrowser::chrome);
  EXPECT_EQ(error_line(), registrar_.failure_text);

  // Removes what the first run wrote, so that its absence below tells about the second run.
  std::filesystem::remove(dir_ / "native-host.json");
  registrar_.registrations.clear();
  registrar_.executable_failure = "No such file or directory (os error 2)";
  register_native_host(*services_.state, registrar_, "amhboilmpnbbalnchpeajamfjmjgamhm");
  // The program's own path is needed for the manifest, so failing to get it must stop everything
  // before a file is written or a browser registered.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "native-host.json"));
  EXPECT_TRUE(registrar_.registrations.empty());
  // The newer failure has replaced Edge's in the error line.
  EXPECT_EQ(error_line(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace app
