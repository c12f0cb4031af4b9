// The label editor's tools: the default profile, the preview and the picture import.
#include "artwork/import.h"
#include "main/ui_commands.h"
#include "printing/preview.h"

namespace app::ui {

platform::CommandResult default_print_profile(const CommandInput&) {
  json::Writer out(false);
  state::write_print_profile(out, state::default_print_profile());
  return out.take();
}

// Only the profile of the request's label kind is used: the others may hold unsaved edits that
// are still out of range.
platform::CommandResult preview(const CommandInput& input) {
  auto settings = input.record_arg("settings", read_settings_arg);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto request = input.record_arg("request", read_print_request_arg);
  if (!request) return std::unexpected(std::move(request.error()));
  auto picture = printing::render_preview(settings->profiles, *request);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return answer(*picture);
}

platform::CommandResult import_artwork(const CommandInput& input) {
  auto data = input.string_arg("data");
  if (!data) return std::unexpected(std::move(data.error()));
  auto name = input.string_arg("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto artwork = convert_artwork(*data, *name);
  if (!artwork) return std::unexpected(std::move(artwork.error()));
  json::Writer out(false);
  write_artwork(out, *artwork);
  return out.take();
}

}  // namespace app::ui
