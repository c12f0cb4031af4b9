/*
 * Matches a request's target against fixed paths, calls the application state or the app link, and
 * shapes the outcome as JSON. `answer_get` and `answer_post` choose the route; the helpers above
 * them build the object or pass a refusal sentence on as an unexpected value. An empty optional
 * means that no path matched, which is a different outcome from a refusal. Nothing is kept here
 * between calls: state, app link, clock and own id come in through `Context`. No route calls
 * `has_client_token` itself, so the caller must check the token before it asks for an answer.
 */
#include "bridge/routes.h"

#include "bridge/pairing.h"
#include "state/app_state.h"

namespace bridge {
namespace {

json::Value status(state::AppState& state) {
  state::ExtensionStatus status = extension_status(state);
  return json::Object{{"auto_print", status.auto_print},
                      {"height_mm", status.height_mm},
                      {"pending", std::uint64_t(status.pending)},
                      {"printer", status.printer},
                      {"version", status.version},
                      {"width_mm", status.width_mm}};
}

// The settings sit one level down, under "config", so a reader of the answer must unwrap that key
// first.
json::Value assistant(state::AppState& state) {
  state::OzonAssistant config = extension_status(state).assistant;
  return json::Object{{"config", json::Object{{"announce_count", config.announce_count},
                                              {"auto_tare", config.auto_tare},
                                              {"scanner_focus", config.scanner_focus},
                                              {"voice_pause_ms", config.voice_pause_ms}}}};
}

// Labels through the bridge come from the extension on the Ozon page: automatic Ozon requests.
// Any other source would skip the pause of automatic printing and the duplicate rule.
std::optional<std::string> source_refusal(const state::PrintRequest& request) {
  // Either mark is enough: source "ozon" with the wb profile is refused here and does not pass the
  // next test.
  if (request.source == "wb" || request.profile == state::ProfileKind::wb) {
    return "Wildberries подключается в приложении.";
  }
  if (request.source != "ozon") return "Некорректные данные этикетки.";
  return std::nullopt;
}

// The order matters: the source is checked before `enqueue_job`, so a refused label never reaches
// the queue, and the request is moved only once nothing here reads it again. A refusal by the
// queue goes back in its own words.
RouteResult print(state::AppState& state, std::string_view body) {
  auto request = state::read_print_request_text(body);
  if (!request) return std::unexpected("Некорректные данные этикетки.");
  if (auto refused = source_refusal(*request)) return std::unexpected(std::move(*refused));
  auto job = state::enqueue_job(state, std::move(*request), false);
  if (!job) return std::unexpected(std::move(job.error()));
  return json::Object{
      {"detail", job->detail}, {"id", job->request.id}, {"status", state::status_text(*job)}};
}

RouteResult token_answer(std::expected<std::string, std::string> token) {
  if (!token) return std::unexpected(std::move(token.error()));
  return json::Object{{"token", std::move(*token)}};
}

// The client's id comes from a header and the rest from the body; a missing header is passed on as
// an empty id.
RouteResult pair(const Request& request, std::string_view body, Context& context) {
  auto pair = read_pair(body);
  if (!pair) return std::unexpected("Некорректные данные подключения.");
  return token_answer(pair_with_code(*context.state, request_header(request, "X-Kavitel-Client"),
                                     *pair, context.now()));
}

RouteResult native_pair(const Request& request, Context& context) {
  return token_answer(register_extension_client(
      *context.state, context.own_extension_id, request_header(request, "X-Kavitel-Client"),
      request_header(request, "X-Kavitel-Native"), context.now()));
}

// An unreadable body gets the caller's sentence, which names the route's own data; any other
// refusal keeps the sentence it came with.
RouteResult accepted(std::expected<void, ShelfRefusal> result, std::string_view unreadable) {
  if (result) return json::Object{{"accepted", true}};
  if (result.error().unreadable_body) return std::unexpected(std::string(unreadable));
  return std::unexpected(std::move(result.error().sentence));
}

}  // namespace

json::Value health(const Context& context) {
  return json::Object{{"name", "Кавител"}, {"version", context.version}};
}

// Id and token must match within one entry: a token stored for client A proves nothing for client
// B. A mismatch does not end the search, so a second entry with the same id still counts.
bool has_client_token(state::AppState& state, std::string_view client_id, std::string_view token) {
  // An empty token never proves anything, whatever a hand-edited "clients.json" holds.
  if (token.empty()) return false;
  for (const auto& client : state::paired_clients(state)) {
    if (client.id == client_id && same_secret(client.token, token)) return true;
  }
  return false;
}

// The target is compared whole and as received, so "/v1/status?x=1" or "/v1/status/" matches
// nothing.
std::optional<json::Value> answer_get(std::string_view target, Context& context) {
  if (target == "/v1/status") return status(*context.state);
  if (target == "/v1/assistant") return assistant(*context.state);
  if (target == "/v1/polka") return context.app->shelf_status();
  return std::nullopt;
}

std::optional<RouteResult> answer_post(const Request& request, std::string_view body,
                                       Context& context) {
  const std::string& target = request.target;
  if (target == "/v1/print") return print(*context.state, body);
  if (target == "/v1/pair") return pair(request, body, context);
  if (target == "/v1/native-pair") return native_pair(request, context);
  // The body is ignored here, and the answer is the same whatever the window does.
  if (target == "/v1/open") {
    context.app->show_main_window();
    return json::Object{{"ok", true}};
  }
  if (target == "/v1/polka/snapshot") {
    return accepted(context.app->take_page_snapshot(body), "Некорректные данные Ozon Полки.");
  }
  if (target == "/v1/polka/voice/next") {
    return json::Object{{"voice", context.app->next_voice_prompt()}};
  }
  if (target == "/v1/polka/voice/result") {
    return accepted(context.app->take_voice_result(body), "Некорректное подтверждение озвучки.");
  }
  return std::nullopt;
}

}  // namespace bridge
