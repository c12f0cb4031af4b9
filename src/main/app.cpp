#include "main/app.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "bridge/server.h"
#include "config/app_context.h"
#include "config/version.h"
#include "main/app_link.h"
#include "main/command_line.h"
#include "main/commands.h"
#include "main/data_folder.h"
#include "main/links.h"
#include "main/native_host.h"
#include "main/other_modes.h"
#include "main/setup.h"
#include "main/update_task.h"
#include "main/window.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/os_error.h"
#include "platform/self_install.h"
#include "platform/sockets.h"
#include "polka/watcher.h"
#include "printing/print_worker.h"
#include "wb/wb_base.h"
#include "wb_uia/watcher.h"
#include "wb_watch/wb_watch.h"

// Generated from src/main/icon.png.
namespace config {
std::string_view app_icon_png();
}

namespace app {
namespace {

constexpr std::string_view kApplicationId = "kavitel.desktop";
constexpr std::string_view kExtensionId = KV_EXTENSION_ID;

// Faults of the command line and of the shell's construction: one line, exit code 101.
int stop(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 101;
}

// A start that cannot go on without the operator knowing: a message box, then exit code 0. The
// single-instance name and the data folder are given up first: a launch while the box is open
// starts on its own, as the running instance will never hear it.
int fail_start(platform::Shell& shell, const std::string& text,
               std::unique_ptr<platform::FileLock> data_lock = nullptr) {
  data_lock.reset();
  shell.release_instance();
  platform::show_error_box("Кавител", text);
  return 0;
}

// Worker threads are never joined: they run until the process ends.
std::expected<void, std::string> start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(platform::os_error_text(error.code().value()));
  }
}

Workers make_workers(Services& services, std::string version) {
  return {
      .print_worker =
          [&services] {
            return start_thread([state = services.state, spooler = services.spooler] {
              printing::print_worker(*state, *spooler);
            });
          },
      .polka_watcher =
          [&services] {
            return start_thread([state = services.state, speech = services.speech] {
              polka::polka_watcher(*state->shelf, *speech, polka::system_watcher_clock());
            });
          },
      .wb_watcher =
          [&services] {
            return start_thread([state = services.state] { wb_watch::watch_wb_base(state); });
          },
      .wb_window_watcher =
          [&services] {
            return start_thread([state = services.state, tree = services.window_tree] {
              wb_uia::wb_uia_watcher(state, tree);
            });
          },
      .bridge =
          [&services, version = std::move(version)] {
            bridge::Context context{.state = services.state,
                                    .app = make_app_link(services),
                                    .version = version,
                                    .own_extension_id = std::string(kExtensionId),
                                    .now = platform::unix_now};
            return start_thread([context = std::move(context)] { bridge::bridge_server(context); });
          },
      .update_task =
          [&services] {
            return start_thread([state = services.state, facility = services.updates] {
              update_task(*state, *facility,
                          [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
            });
          },
  };
}

platform::AssetResponse serve_asset(const config::AppContext& context, std::string_view url) {
  auto response = config::serve_ui_request(context.assets, context.config.security.csp, url);
  platform::AssetResponse asset{.status = response.status, .body = std::move(response.body)};
  for (auto& header : response.headers) {
    asset.headers.push_back({std::move(header.name), std::move(header.value)});
  }
  return asset;
}

std::vector<std::string> page_scripts(const config::AppContext& context,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> scripts(context.global_scripts.begin(), context.global_scripts.end());
  scripts.insert(scripts.end(), extra.begin(), extra.end());
  return scripts;
}

// The shell's options: the main window and its page from the compiled-in configuration, and the
// handlers of this program.
platform::ShellOptions shell_options(const config::AppContext& context, Services& services,
                                     CommandDispatcher& dispatcher, SetupData setup,
                                     const std::vector<std::string>& extra_page_scripts) {
  const auto& window = context.config.windows.front();
  return {
      .window = {.title = window.title,
                 .width = static_cast<int>(window.width),
                 .height = static_cast<int>(window.height),
                 .min_width = static_cast<int>(window.min_width.value_or(0)),
                 .min_height = static_cast<int>(window.min_height.value_or(0))},
      .origin = std::string(config::kAppOrigin),
      .start_page = window.page,
      .serve = [&context](std::string_view url) { return serve_asset(context, url); },
      .page_scripts = page_scripts(context, extra_page_scripts),
      .icon_png = std::string(config::app_icon_png()),
      .devtools = window.devtools,
      .web_data_folder = services.state->data_dir / "webview",
      .on_command =
          [&dispatcher](std::string name, std::string args, platform::CommandReply reply) {
            dispatcher.invoke(std::move(name), std::move(args), std::move(reply));
          },
      .on_second_launch = [&services](std::vector<std::string> args,
                                      std::string) { handle_second_launch(*services.shell, args); },
      .open_link = [&services](std::string url) { (void)services.launcher->open_link(url); },
      .setup = [&services, setup] { return setup_app(services, setup); },
      .on_close = [&services] { exit_application(services); },
  };
}

// The built context, with the version a test build reports in place of its own.
config::AppContext app_context(const TestHooks& hooks) {
  config::AppContext context = config::create_app_context(config::embedded_ui_assets());
  if (!hooks.version.empty()) {
    context.config.version = hooks.version;
    context.package.version = config::parse_semver(hooks.version).value();
  }
  return context;
}

// The update server and key of this build; only a test build names others and their CA.
std::shared_ptr<const updates::UpdateFacility> update_facility(const config::AppContext& context,
                                                               platform::Shell& shell,
                                                               const TestHooks& hooks,
                                                               std::optional<std::string> refused) {
  const auto& server = hooks.update_server;
  return std::make_shared<const updates::UpdateFacility>(updates::UpdateFacility{
      .base_url = server ? server->base_url : std::string(config::update_endpoint_base()),
      .public_key = server ? server->public_key : config::updater_settings().pubkey,
      .running = context.package.version,
      .refused = std::move(refused),
      .source = updates::make_https_source(server ? std::optional(server->ca_file) : std::nullopt),
      .installer = platform::system_self_installer(shell),
      .now = platform::unix_now});
}

// The exit's last steps, when the event loop has ended or in its place when the session ends:
// the print worker starts no more jobs and the job it prints gets its outcome; the job list's and
// the shelf state's journals are folded into their files; then the process ends without waiting
// for the other workers, which are never told to stop. A change recorded after the fold goes to
// a new journal.
[[noreturn]] void end_program(Services& services, int code) {
  state::close_job_list(*services.state);
  polka::close_polka_journal(*services.state->shelf);
  std::fflush(nullptr);
  std::_Exit(code);
}

// Runs the shell until an exit is asked for, then ends the program.
[[noreturn]] void run_shell(std::unique_ptr<platform::Shell> shell,
                            std::shared_ptr<state::AppState> state,
                            std::shared_ptr<platform::Browsers> browsers, SetupData setup,
                            const TestHooks& hooks, std::optional<std::string> refused_update) {
  const config::AppContext context = app_context(hooks);
  Services services{.state = std::move(state),
                    .shell = shell.get(),
                    .browsers = std::move(browsers),
                    .launcher = platform::system_launcher(),
                    .spooler = platform::system_spooler(),
                    .speech = hooks.speech ? hooks.speech : platform::system_speech(),
                    .window_tree = platform::system_window_tree(),
                    .updates = update_facility(context, *shell, hooks, std::move(refused_update))};
  updates::show_missing_server(*services.state->updater, *services.updates);
  services.workers = make_workers(services, context.config.version);
  boost::asio::thread_pool pool;
  CommandDispatcher dispatcher(
      services, context.command_authority,
      [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); });
  auto options = shell_options(context, services, dispatcher, setup, hooks.page_scripts);
  options.on_session_end = [&services] {
    exit_application(services);
    end_program(services, 0);
  };
  auto code = shell->run(std::move(options));
  end_program(services, code ? *code : stop("Failed to setup app: " + code.error()));
}

int run_window_app(const std::vector<std::string>& args, const WindowStart& start,
                   const TestHooks& hooks) {
  // A new program started by an install settles first: it may hand over to the old one again.
  auto refused_update = platform::settle_self_install(
      hooks.version.empty() ? std::string(config::app_version) : hooks.version);
  auto data_dir = start.data_dir
                      ? std::expected<std::filesystem::path, std::string>(*start.data_dir)
                      : default_data_dir();
  if (!data_dir) return stop(data_dir.error());
  // The guard acts before anything is loaded, so a second launch never rewrites the running
  // instance's files.
  auto shell = platform::make_shell(kApplicationId);
  if (!shell) return stop("Не удалось запустить Кавител: " + shell.error());
  auto instance = (*shell)->claim_instance();
  if (!instance) return stop("Не удалось запустить Кавител: " + instance.error());
  if (*instance == platform::Instance::second) {
    auto forwarded = (*shell)->forward_launch(args);
    return forwarded ? *forwarded : stop("Не удалось запустить Кавител: " + forwarded.error());
  }
  // Another session's program on the folder is out of the guard's reach (its window would open
  // where this user does not look): the folder's lock keeps this one off it. Held until the
  // process ends, as `run_shell` never returns.
  auto data_lock = lock_data_dir(*data_dir, *platform::system_file_locks());
  if (!data_lock) return fail_start(**shell, data_lock.error());
  // The bridge may hold many connections at once without starving files and printing.
  platform::raise_open_file_limit();
  if (!start.custom_data_dir()) {
    if (auto imported = import_preview_files(*data_dir); !imported) {
      return fail_start(**shell, imported.error(), std::move(*data_lock));
    }
  }
  std::shared_ptr<platform::Browsers> browsers = platform::system_browsers();
  auto state = state::load_app_state(
      *data_dir, start.custom_data_dir(), default_polka_config(*browsers),
      {.autostart = platform::system_autostart(), .test_wb_base = wb::test_wb_base});
  if (!state) {
    return fail_start(**shell, "Не удалось открыть настройки: " + state.error(),
                      std::move(*data_lock));
  }
  if (!start.custom_data_dir()) {
    register_native_host(**state, *platform::system_native_host_registrar(), kExtensionId);
  }
  run_shell(std::move(*shell), std::move(*state), std::move(browsers),
            {.custom_data_dir = start.custom_data_dir(), .background = start.background}, hooks,
            std::move(refused_update));
}

}  // namespace

int app_main(const std::vector<std::string>& args, const TestHooks& hooks) {
  auto mode = read_command_line(args);
  if (!mode) return stop(mode.error());
  if (auto* host = std::get_if<NativeHostStart>(&*mode)) return run_native_host(host->origin);
  if (auto* probe = std::get_if<ProbeStart>(&*mode)) return run_wb_probe(args, probe->position);
  return run_window_app(args, std::get<WindowStart>(*mode), hooks);
}

}  // namespace app
