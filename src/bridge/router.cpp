/*
 * Decides from the head alone whether a request is answered at once or may send its body, and then
 * turns the body's result into a response. check_head must accept a request before answer is
 * called, because answer checks neither source nor token again. Refusals of the source carry no
 * origin, while later ones repeat the accepted origin so that the extension can read the sentence.
 */
#include "bridge/router.h"

#include "bridge/routes.h"

namespace bridge {
namespace {

constexpr std::string_view kExtensionScheme = "chrome-extension://";
constexpr std::size_t kSnapshotLimit = 524288;
constexpr std::size_t kBodyLimit = 8192;
constexpr std::string_view kUnreadable = "Не удалось прочитать запрос.";

Response refuse(std::uint16_t status, std::string_view sentence, std::string_view origin) {
  return bridge_respond(status, json::Object{{"error", std::string(sentence)}}, origin);
}

// The request's Origin where the gate has accepted it: empty, or the client's own origin.
std::string_view accepted_origin(const Request& request) {
  return request_header(request, "Origin");
}

std::string_view bearer_token(const Request& request) {
  std::string_view value = request_header(request, "Authorization");
  // The scheme must be spelled exactly so, with one space; anything else counts as an empty token.
  return value.starts_with("Bearer ") ? value.substr(7) : std::string_view();
}

std::size_t body_limit(const Request& request) {
  return request.target == "/v1/polka/snapshot" ? kSnapshotLimit : kBodyLimit;
}

// No value means that the source is accepted. OPTIONS gets a response here in every case, so the
// later steps never see that method.
std::optional<Response> check_source(const Request& request, Context& context) {
  std::string_view host = request_header(request, "Host");
  // A page that reaches this port through its own domain name sends that name as Host, and the
  // exact comparison turns it away. "localhost" is refused too.
  if (host != "127.0.0.1:" + std::to_string(context.port)) {
    return refuse(403, "Недопустимый адрес подключения.", {});
  }
  std::string_view origin = request_header(request, "Origin");
  // A browser's preflight names the custom headers it wants to use but does not send their values,
  // so it must be answered before the client header is required.
  if (request.method == "OPTIONS") {
    if (origin.starts_with(kExtensionScheme) &&
        is_extension_id(origin.substr(kExtensionScheme.size()))) {
      return bridge_respond(204, nullptr, origin);
    }
    return refuse(403, "Источник не разрешён.", {});
  }
  std::string_view client = request_header(request, "X-Kavitel-Client");
  if (!is_extension_id(client)) return refuse(403, "Источник не разрешён.", {});
  // A missing Origin is let through, but one that is present must name the same extension as the
  // client header.
  if (!origin.empty() && origin != std::string(kExtensionScheme) + std::string(client)) {
    return refuse(403, "Источник не разрешён.", {});
  }
  return std::nullopt;
}

}  // namespace

HeadCheck check_head(const Request& request, Context& context) {
  if (auto refused = check_source(request, context)) return {*std::move(refused)};
  std::string_view origin = accepted_origin(request);
  bool get = request.method == "GET";
  // Health is answered before the token check, so an extension can ask for it while still
  // unpaired.
  if (get && request.target == "/v1/health") return {bridge_respond(200, health(context), origin)};

  // These two routes hand out the token, so they cannot demand one; the check is skipped and the
  // result reports them as not paired.
  bool pairing = request.method == "POST" &&
                 (request.target == "/v1/pair" || request.target == "/v1/native-pair");
  bool paired =
      !pairing && has_client_token(*context.state, request_header(request, "X-Kavitel-Client"),
                                   bearer_token(request));
  if (!pairing && !paired) {
    return {refuse(401, "Запустите Кавител и подключите расширение.", origin)};
  }
  if (get) {
    if (auto value = answer_get(request.target, context))
      return {bridge_respond(200, *value, origin), paired};
    return {refuse(404, "Метод не найден.", origin), paired};
  }
  if (request.method != "POST") return {refuse(404, "Метод не найден.", origin), paired};
  // A prefix is enough, so "application/json; charset=utf-8" passes.
  if (!request_header(request, "Content-Type").starts_with("application/json")) {
    return {refuse(415, "Нужен формат JSON.", origin), paired};
  }
  std::size_t limit = body_limit(request);
  // A body must declare its length: none at all is refused like one too large. Exactly 8192 bytes
  // still pass on an ordinary route.
  if (!request.content_length || *request.content_length > limit) {
    return {refuse(413, "Запрос слишком большой.", origin), paired};
  }
  return {limit, paired};
}

bool waits_for_disk(const Request& request) {
  return request.method == "POST" &&
         (request.target == "/v1/print" || request.target == "/v1/polka/snapshot");
}

Response answer(const Request& request, std::optional<std::string_view> body, Context& context) {
  std::string_view origin = accepted_origin(request);
  if (!body) return refuse(400, kUnreadable, origin);
  auto result = answer_post(request, *body, context);
  // The result has two layers: an empty outer one means that no route took the request, and an
  // inner error holds the handler's own sentence.
  if (!result) return refuse(400, "Метод не найден.", origin);
  if (!*result) return refuse(400, result->error(), origin);
  return bridge_respond(200, **result, origin);
}

Response unreadable_request(const Request& partial, Context& context) {
  // A valid preflight also makes check_source return a response, so it counts as not accepted here
  // and its refusal goes out without an origin.
  bool accepted = !check_source(partial, context);
  return refuse(400, kUnreadable, accepted ? accepted_origin(partial) : std::string_view());
}

}  // namespace bridge
