// The bodies of the web UI's commands for jobs, pairing, window scale and theme, the shelf
// assistant's settings and voice, the settings saves and the label tools. Each reads its
// arguments through the dispatcher's `CommandInput` and answers compact JSON or a sentence.
#pragma once

#include <expected>
#include <string>

#include "json/json.h"
#include "main/commands.h"
#include "state/print_request.h"
#include "state/settings.h"

namespace app {

// The record arguments `settings` and `request` as the page sends them: besides the records'
// own checks, a key given twice anywhere inside is refused.
std::expected<state::Settings, std::string> read_settings_arg(const json::Value& value);
std::expected<state::PrintRequest, std::string> read_print_request_arg(const json::Value& value);

namespace ui {

// Jobs and pairing.
platform::CommandResult enqueue(const CommandInput& input);
platform::CommandResult retry(const CommandInput& input);
platform::CommandResult pairing(const CommandInput& input);
platform::CommandResult unpair(const CommandInput& input);

// The window's scale and theme, stored in the settings.
platform::CommandResult set_ui_scale(const CommandInput& input);
platform::CommandResult set_ui_theme(const CommandInput& input);

// The shelf assistant's settings and voice test.
platform::CommandResult save_polka(const CommandInput& input);
platform::CommandResult test_polka_voice(const CommandInput& input);

// A stored job's test output, opened with its default program.
platform::CommandResult open_test_result(const CommandInput& input);

// Settings saves, run off the main thread.
platform::CommandResult save_settings(const CommandInput& input);
platform::CommandResult set_printer(const CommandInput& input);
platform::CommandResult save_ozon_assistant(const CommandInput& input);

// Label tools.
platform::CommandResult default_print_profile(const CommandInput& input);
platform::CommandResult preview(const CommandInput& input);
platform::CommandResult import_artwork(const CommandInput& input);

}  // namespace ui
}  // namespace app
