// The application shell: the single-instance guard, the main window with the web UI, the tray
// icon and the system dialogs.
//
// Order of use: `make_shell` with the application id; `claim_instance` before anything else is
// loaded (a second instance calls `forward_launch` and ends); `run` with the window settings,
// the handlers and the setup step. `run` creates the main window hidden, runs the setup step
// once, loads the start page and then drives everything from the event loop on the calling
// (main) thread until `request_exit`.
//
// Threads: the window, tray and exit operations belong to the main thread. From other threads
// use `post_to_main`; command replies and the file dialogs may be used from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The answer to one request of the web view under the UI's own address.
struct AssetResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // "Content-Type" among them; the page policy on HTML pages
  std::string body;
};

// Answers a request for `url`, the full address the web view asked for (query included).
using AssetServer = std::function<AssetResponse(std::string_view url)>;

// A command's answer: the JSON text of its result, or the failure sentence the page shows.
using CommandResult = std::expected<std::string, std::string>;

// Sends a command's answer to the page. Call it once, from any thread; later calls are ignored.
// A reply dropped without being called answers the page with a failure, so no call is left
// hanging and no missing answer passes for success.
using CommandReply = std::function<void(CommandResult)>;

// One call from the page: the command name and its arguments as JSON text ("{}" when the page
// gave none). The handler checks the command against its permissions before anything runs.
using CommandHandler =
    std::function<void(std::string name, std::string args_json, CommandReply reply)>;

// A later launch of the program: its whole argument list (program path first) and the folder
// it was started in. Runs on the main thread.
using SecondLaunchHandler =
    std::function<void(std::vector<std::string> args, std::string working_folder)>;

// An outside http(s) address the page asked to open: it belongs in the system browser.
using LinkHandler = std::function<void(std::string url)>;

// Runs once on the main thread when the hidden main window exists, before the page loads and
// before any other event is handled. A failure ends `run` with that failure.
using SetupStep = std::function<std::expected<void, std::string>()>;

struct WindowSettings {
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

struct ShellOptions {
  WindowSettings window;
  // The UI's address, "wendle://localhost" ("http://wendle.localhost" on Windows); nothing else
  // is loaded.
  std::string origin;
  std::string start_page;  // "index.html", below `origin`
  AssetServer serve;
  // Injected in order into the top frame before the page's own scripts. Before them the shell
  // injects its transport to the native side, the same on every platform:
  //   window.__KAVITEL_POST__({cmd, args}) -> Promise
  // `args` being JSON text; the promise resolves with the result's JSON text or rejects with an
  // Error whose message is the failure sentence. Text keeps the members of objects in order,
  // which a structured clone would not. The transport reads a result as bytes from the shell's
  // IPC address ("ipc://localhost/..." on Linux, "http://ipc.localhost/..." on Windows), which
  // the page policy must let the page connect to: as a script value or web message a long
  // result would be converted on the main thread.
  std::vector<std::string> page_scripts;
  std::string icon_png;   // the window's and the tray's icon
  bool devtools = false;  // the web inspector; off in release builds
  // Where the web view keeps its own data (local storage, caches): a folder inside the
  // program's data folder. Windows only; WebKitGTK keeps its data where it always does.
  std::filesystem::path web_data_folder;
  CommandHandler on_command;
  SecondLaunchHandler on_second_launch;
  LinkHandler open_link;
  SetupStep setup;
  // The system asks the application to end: on Windows a WM_CLOSE to its window, as `taskkill`
  // without /F and installers send; here SIGTERM, SIGINT or SIGHUP (a logout, `kill`, Ctrl+C).
  // Runs on the main thread.
  std::function<void()> on_close;
  // The user's session ends (Windows: WM_ENDSESSION). The system may end the process as soon as
  // this returns, so it runs the whole exit itself and ends the process. Runs on the main thread.
  std::function<void()> on_session_end;
};

enum class Instance { first, second };

enum class Theme { light, dark };

struct TrayItem {
  std::string id;
  std::string label;
};

// The tray icon: its tooltip, and its menu, which the system shows on a right click.
struct TrayMenu {
  std::string tooltip;
  std::vector<TrayItem> items;
  std::function<void(std::string id)> on_item;  // a menu item was chosen; main thread
  std::function<void()> on_click;               // the icon was clicked with the left button
};

struct FileFilter {
  std::string name;                     // "Архив ZIP"
  std::vector<std::string> extensions;  // "zip"; "*" for every file
};

struct FileDialog {
  std::string title;
  std::string suggested_name;  // save dialogs only
  std::vector<FileFilter> filters;
};

// The chosen file's path; nothing when the user cancelled.
using FileChoice = std::expected<std::optional<std::string>, std::string>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Registers this process as the application's one instance, or finds that another process
  // already is. Call it before the application's state is loaded: a second instance must not
  // touch the running one's files.
  virtual std::expected<Instance, std::string> claim_instance() = 0;

  // Second instance only: hands `args` (program path first) and the working folder to the
  // running instance and gives this process's exit code.
  virtual std::expected<int, std::string> forward_launch(const std::vector<std::string>& args) = 0;

  // First instance: gives up the single-instance name, so that a program started in this
  // process's place can claim it; `reclaim_instance` takes it back when that program did not
  // start. Callable from any thread.
  virtual void release_instance() = 0;
  virtual void reclaim_instance() = 0;

  // First instance: runs the application (see the top of this file). Gives the exit code of
  // `request_exit`, or the setup step's failure.
  virtual std::expected<int, std::string> run(ShellOptions options) = 0;

  // Ends the event loop; `run` then returns `code`.
  virtual void request_exit(int code) = 0;

  // Queues `task` to run on the main thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Whether this shell has the main window with the web UI (both systems' shells do; a test
  // fake may not).
  virtual bool has_window() const = 0;

  // The main window. Each fails while the window does not exist.
  virtual std::expected<void, std::string> show_window() = 0;
  virtual std::expected<void, std::string> unminimize_window() = 0;
  virtual std::expected<void, std::string> focus_window() = 0;
  virtual std::expected<void, std::string> hide_window() = 0;
  virtual std::expected<void, std::string> set_zoom(double factor) = 0;  // 1.0 = 100 %
  virtual std::expected<void, std::string> set_theme(Theme theme) = 0;

  // Creates the tray icon with its menu; once per process. Where no tray host runs yet the icon
  // appears when one starts.
  virtual std::expected<void, std::string> set_tray(TrayMenu menu) = 0;

  // Modal file dialogs. Callable from any thread; the caller waits until the user answers.
  virtual FileChoice open_file_dialog(const FileDialog& dialog) = 0;
  virtual FileChoice save_file_dialog(const FileDialog& dialog) = 0;
};

// The system's shell for the application `application_id` (for instance "kavitel.desktop").
// Fails when the id is not a valid application id or no display can be opened.
std::expected<std::unique_ptr<Shell>, std::string> make_shell(std::string_view application_id);

// A modal error message with one OK button and no owner window; on standard error when no
// display can be opened. For failures before the shell exists.
void show_error_box(std::string_view caption, std::string_view text);

}  // namespace platform
