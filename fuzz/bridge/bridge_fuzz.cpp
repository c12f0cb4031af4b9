// Any bytes as an HTTP request: parsed as the server parses it, then through the gate, the
// routes and their body readers over a state with one paired client. Every answer must be one
// of the bridge's status codes with a JSON body, and a refusal must carry its sentence.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "bridge/http_request.h"
#include "bridge/router.h"
#include "state/app_state.h"

namespace {

namespace http = boost::beast::http;

const std::string kClient = "abcdefghijklmnopabcdefghijklmnop";

class QuietApp : public bridge::AppLink {
 public:
  void show_main_window() override {}
  json::Value shelf_status() override { return json::Object{{"state", "idle"}}; }
  std::expected<void, bridge::ShelfRefusal> take_page_snapshot(std::string_view body) override {
    if (!json::parse(body)) return std::unexpected(bridge::ShelfRefusal{true, ""});
    return {};
  }
  json::Value next_voice_prompt() override { return nullptr; }
  std::expected<void, bridge::ShelfRefusal> take_voice_result(std::string_view body) override {
    return take_page_snapshot(body);
  }
};

// No printer is chosen, so a print that passes every check is refused before "jobs.json" is
// written, and no pairing code is open: the fuzzer never writes a file.
bridge::Context& context() {
  static bridge::Context* made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavitel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::ofstream(std::filesystem::path(pattern) / "clients.json")
        << R"([{"id":")" << kClient << R"(","name":"n","token":")" << std::string(64, 'a')
        << R"(","paired_at":1}])";
    auto state = state::load_app_state(pattern, true);
    if (!state) std::abort();
    return new bridge::Context{*state,        std::make_shared<QuietApp>(),
                               bridge::kPort, "0.6.3",
                               kClient,       [] { return std::int64_t(1'700'000'000); }};
  }();
  return *made;
}

void check(const bridge::Response& response) {
  static const std::set<int> codes = {200, 204, 400, 401, 403, 404, 413, 415};
  if (!codes.contains(response.status)) std::abort();
  if (response.status == 204) {
    if (!response.body.empty()) std::abort();
    return;
  }
  auto body = json::parse(response.body);
  if (!body || !body->is_object()) std::abort();
  if (response.status != 200 && !(body->find("error") && body->find("error")->is_string())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  boost::asio::const_buffer input(data, size);
  bridge::Parser parser;
  bridge::prepare_for_head(parser);
  parser.eager(false);
  boost::beast::error_code ec;
  input += parser.put(input, ec);
  if (ec && ec != http::error::need_more) {
    std::string_view rest(static_cast<const char*>(input.data()), input.size());
    auto overlong =
        bridge::request_of_overlong_length(bridge::to_request(parser.get(), {}), rest, ec);
    if (overlong) {
      auto head = bridge::check_head(*overlong, context()).outcome;
      // A length past every limit is never read.
      if (!std::holds_alternative<bridge::Response>(head)) std::abort();
      check(std::get<bridge::Response>(head));
    } else {
      check(bridge::unreadable_request(bridge::to_request(parser.get(), {}), context()));
    }
  }
  if (ec || !parser.is_header_done()) return 0;
  if (bridge::has_unknown_length(parser.get())) {
    check(bridge::unreadable_request(bridge::to_request(parser.get(), {}), context()));
    return 0;
  }

  bridge::Request request = bridge::to_request(parser.get(), parser.content_length());
  auto head = bridge::check_head(request, context()).outcome;
  if (auto* response = std::get_if<bridge::Response>(&head)) {
    check(*response);
    return 0;
  }
  parser.body_limit(std::get<std::size_t>(head));
  parser.eager(true);
  if (!parser.is_done()) parser.put(input, ec);
  std::optional<std::string_view> body;
  if (!ec && parser.is_done()) body = parser.get().body();
  check(bridge::answer(request, body, context()));
  return 0;
}
