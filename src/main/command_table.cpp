// The commands of the web UI. Adding one: its function below and one row of the table.
#include "main/commands.h"
#include "main/links.h"
#include "main/ui_commands.h"
#include "main/window.h"
#include "native/extension_package.h"
#include "platform/files.h"
#include "polka/voice.h"
#include "printing/printer_access.h"
#include "wb/discover.h"
#include "wb_uia/wb_uia.h"

namespace app {
namespace {

platform::CommandResult snapshot(const CommandInput& input) {
  // The state supplies the reply text itself, so it does not pass through `answer`.
  return state::snapshot_text(input.state());
}

platform::CommandResult exit_app(const CommandInput& input) {
  // Asks for the exit and returns; the process itself ends in `end_program`, after the shell's
  // event loop is over.
  exit_application(input.services());
  return answer(nullptr);
}

platform::CommandResult open_help_link(const CommandInput& input) {
  // `enum_arg` gives the position of the text in `kHelpTargets`, and the cast below turns it into
  // the enumerator with that value. The texts must therefore stay in the order of `HelpTarget`:
  // the text at position 1 becomes the enumerator of value 1.
  auto target = input.enum_arg("target", kHelpTargets);
  if (!target) return std::unexpected(std::move(target.error()));
  return answer_null(app::open_help_link(*input.services().launcher, HelpTarget(*target)));
}

platform::CommandResult extension_browsers(const CommandInput& input) {
  return answer(extension_browser_entries(*input.services().browsers));
}

platform::CommandResult open_extension_browser(const CommandInput& input) {
  // The same position-to-enumerator rule ties the order of `kBrowserIds` to `polka::Browser`.
  auto browser = input.enum_arg("browser", kBrowserIds);
  if (!browser) return std::unexpected(std::move(browser.error()));
  auto& services = input.services();
  return answer_null(app::open_extension_browser(*services.browsers, *services.launcher,
                                                 polka::Browser(*browser)));
}

platform::CommandResult open_polka(const CommandInput& input) {
  auto& services = input.services();
  // The browser comes from the shelf's configuration and not from the page, so this command reads
  // no arguments.
  const polka::Config config = polka::get_polka_config(*input.state().shelf);
  return answer_null(open_ozon_shelf_page(*services.browsers, *services.launcher, config.browser));
}

json::Value package_value(const native::ExtensionPackage& package) {
  return json::Object{
      {"folder", package.folder}, {"archive", package.archive}, {"version", package.version}};
}

platform::CommandResult prepare_extension(const CommandInput& input) {
  // Writes to disk under the data folder, which is why its row in the table is `async`.
  auto package = native::write_extension_package(input.state().data_dir);
  if (!package) return std::unexpected(std::move(package.error()));
  return answer(package_value(*package));
}

platform::CommandResult save_extension(const CommandInput& input) {
  auto choice = input.services().shell->save_file_dialog(
      {"Сохранить расширение Ozon", "Kavitel-Ozon-extension.zip", {{"Архив ZIP", {"zip"}}}});
  // The dialog has three outcomes: a failure, no path, or a path. No path is a normal answer of
  // `null`, and nothing is written.
  if (!choice) return std::unexpected(std::move(choice.error()));
  if (!*choice) return answer(nullptr);
  if (auto written = native::write_extension_zip(platform::path_from_utf8(**choice)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Gives back the text from the dialog, not the converted path, so the page gets the same UTF-8
  // the dialog returned.
  return answer(**choice);
}

platform::CommandResult open_extension_folder(const CommandInput& input) {
  // The package is written on each call, so the command does not depend on an earlier
  // `prepare_extension`. The folder opened is the one this write reports.
  auto package = native::write_extension_package(input.state().data_dir);
  if (!package) return std::unexpected(std::move(package.error()));
  auto opened = input.services().launcher->open_folder(platform::path_from_utf8(package->folder));
  // Only the launcher's failure gets this prefix; a failure to write the package is passed on in
  // its own words.
  if (!opened) return std::unexpected("Не удалось открыть папку: " + opened.error());
  return answer(nullptr);
}

platform::CommandResult printers(const CommandInput& input) {
  auto names = printing::list_printers(*input.services().spooler);
  if (!names) return std::unexpected(std::move(names.error()));
  json::Array list(names->begin(), names->end());
  return answer(list);
}

// The base card offers what these find; when their work ends abnormally it offers nothing
// rather than an error.
platform::CommandResult pick_wb(const CommandInput& input) try {
  auto path = wb::pick_wb_base(*input.services().shell);
  // The page cannot tell a missing path from an abnormal end: both arrive as `null`.
  return path ? answer(*path) : answer(nullptr);
} catch (const std::exception&) {
  // Caught here because `run_command` would otherwise turn the exception into an error reply.
  return answer(nullptr);
}

platform::CommandResult discover_wb(const CommandInput&) try {
  auto paths = wb::discover_wb_bases();
  return answer(json::Array(paths.begin(), paths.end()));
} catch (const std::exception&) {
  // An empty array and not `null`, so the page receives a list either way.
  return answer(json::Array());
}

platform::CommandResult wb_probe(const CommandInput& input) {
  auto result = wb_uia::probe_wb_window(input.services().window_tree);
  if (!result) return std::unexpected(std::move(result.error()));
  // Already a complete reply, so `answer` is not applied to it.
  return wb_uia::write_probe_result(*result);
}

// Nothing in this build starts the offline check, so it can only be stopped.
platform::CommandResult wb_demo(const CommandInput& input) {
  auto enabled = input.bool_arg("enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // Only `true` is refused. A missing or non-boolean `enabled` has already failed above, so the
  // stop below runs for an explicit `false` alone.
  if (*enabled) return std::unexpected("Стенд доступен в тестовой сборке.");
  state::take_offline_check(input.state());
  return answer(nullptr);
}

// Shared by `check_updates` and `set_auto_updates`, so both answer with the same shape of view.
platform::CommandResult update_view(const updates::UpdateView& view) {
  json::Writer out(false);
  updates::write_update_view(out, view);
  return out.take();
}

platform::CommandResult check_updates(const CommandInput& input) {
  // The updater is the part of the application state that changes; the facility is constant and
  // holds the server, key, running version and installer chosen at start.
  auto view = updates::run_update_check(*input.state().updater, *input.services().updates);
  if (!view) return std::unexpected(std::move(view.error()));
  return update_view(*view);
}

platform::CommandResult install_update(const CommandInput& input) {
  const updates::UpdateFacility& facility = *input.services().updates;
  // The installer and the clock both come from the facility. Success is a plain `null`, not an
  // update view.
  return answer_null(
      state::install_pending_update(input.state(), *facility.installer, facility.now()));
}

platform::CommandResult set_auto_updates(const CommandInput& input) {
  auto enabled = input.bool_arg("enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // The view returned after the change is the answer, so the page can redraw without a separate
  // `check_updates`.
  auto view = updates::set_auto_updates(*input.state().updater, *enabled);
  if (!view) return std::unexpected(std::move(view.error()));
  return update_view(*view);
}

// The name is matched byte for byte with what the page sends, and the first match wins, so names
// must be unique. The kind decides the thread: a `quick` command runs inside
// `CommandDispatcher::invoke` and holds up its caller until it ends, while an `async` one goes to
// the thread pool. Give `async` to work that may wait on files, dialogs or the network. Async
// commands can overlap, so they must not count on the order in which the page sent them.
constexpr Command kCommands[] = {
    {"snapshot", CommandKind::async, snapshot},
    {"exit_app", CommandKind::quick, exit_app},
    {"open_help_link", CommandKind::quick, open_help_link},
    {"extension_browsers", CommandKind::quick, extension_browsers},
    {"open_extension_browser", CommandKind::quick, open_extension_browser},
    {"open_extension_folder", CommandKind::async, open_extension_folder},
    {"open_polka", CommandKind::quick, open_polka},
    {"prepare_extension", CommandKind::async, prepare_extension},
    {"save_extension", CommandKind::async, save_extension},
    {"printers", CommandKind::async, printers},
    {"enqueue", CommandKind::async, ui::enqueue},
    {"retry", CommandKind::async, ui::retry},
    {"pairing", CommandKind::quick, ui::pairing},
    {"unpair", CommandKind::async, ui::unpair},
    {"set_ui_scale", CommandKind::async, ui::set_ui_scale},
    {"save_polka", CommandKind::async, ui::save_polka},
    {"open_test_result", CommandKind::quick, ui::open_test_result},
    {"default_print_profile", CommandKind::quick, ui::default_print_profile},
    {"set_ui_theme", CommandKind::async, ui::set_ui_theme},
    {"save_settings", CommandKind::async, ui::save_settings},
    {"set_printer", CommandKind::async, ui::set_printer},
    {"save_ozon_assistant", CommandKind::async, ui::save_ozon_assistant},
    {"test_polka_voice", CommandKind::async, ui::test_polka_voice},
    {"preview", CommandKind::async, ui::preview},
    {"import_artwork", CommandKind::async, ui::import_artwork},
    {"pick_wb", CommandKind::async, pick_wb},
    {"discover_wb", CommandKind::async, discover_wb},
    {"wb_probe", CommandKind::async, wb_probe},
    {"wb_demo", CommandKind::quick, wb_demo},
    {"check_updates", CommandKind::async, check_updates},
    {"install_update", CommandKind::async, install_update},
    {"set_auto_updates", CommandKind::async, set_auto_updates},
};

}  // namespace

// The span views an array that lives as long as the process, so pointers to its rows stay valid in
// tasks that run later.
std::span<const Command> command_table() {
  return kCommands;
}

}  // namespace app
