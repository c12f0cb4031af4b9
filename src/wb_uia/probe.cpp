// The one-off probe of the window and its two written forms.
#include "json/json.h"
#include "platform/files.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

// Takes one reading through a session of its own and writes the outcome as JSON. Both written
// forms share one routine for the reading, so its fields stay alike; the file form wraps it under
// a key that tells success from failure.
void write_result(json::Writer& out, const WbProbeResult& result) {
  out.begin_object();
  out.key("state");
  out.value(result.state);
  out.key("message");
  out.value(result.message);
  out.key("pid");
  out.value(result.pid);
  out.key("card");
  // The "card" key is already written, so both branches must give it a value.
  if (result.card) {
    out.begin_object();
    out.key("cell");
    out.value(result.card->cell);
    out.key("barcode");
    out.value(result.card->barcode);
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
}

}  // namespace

std::expected<WbProbeResult, std::string> probe_wb_window(
    std::shared_ptr<platform::WindowTree> tree) {
  auto session = create_uia(std::move(tree));
  if (!session) return std::unexpected(session.error());
  auto result = read_wb_window(*session, std::nullopt);
  // Reached after a failed reading too, because the outcome is held rather than returned early.
  // The reading may have left a watch on the window, which goes here with the session.
  release_uia_session(*session);
  return result;
}

std::string write_probe_result(const WbProbeResult& result) {
  json::Writer out(false);
  write_result(out, result);
  return out.take();
}

std::string probe_file_text(const std::expected<WbProbeResult, std::string>& outcome) {
  json::Writer out(true);
  out.begin_object();
  if (outcome) {
    out.key("Ok");
    write_result(out, *outcome);
  } else {
    out.key("Err");
    out.value(outcome.error());
  }
  out.end_object();
  return out.take();
}

void write_probe_file(const std::filesystem::path& path, std::string_view text) {
  (void)platform::write_in_place(path, text);
}

}  // namespace wb_uia
