// The bridge's request gate and routes, apart from any socket: a parsed request in, one answer
// out. The server feeds it from the network; tests and the fuzz target call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/app_link.h"
#include "json/json.h"

namespace state {
struct AppState;
}  // namespace state

namespace bridge {

inline constexpr std::uint16_t kPort = 27391;

struct Request {
  std::string method;  // canonical upper-case name of a standard method, else as sent
  std::string target;  // as received: never decoded or normalised
  std::vector<std::pair<std::string, std::string>> headers;  // arrival order
  std::optional<std::uint64_t> content_length;               // none: not declared
};

struct Response {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // compact JSON; empty for 204
};

struct Context {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<AppLink> app;
  std::uint16_t port = kPort;         // the Host header must name 127.0.0.1 and this port
  std::string version;                // the application's version text, answered by "/v1/health"
  std::string own_extension_id;       // the only id that may pair through the native host
  std::function<std::int64_t()> now;  // Unix seconds
};

// 32 characters, each a lowercase letter from "a" to "p".
bool is_extension_id(std::string_view text);

// The first header with this name, ASCII case ignored; empty when there is none.
std::string_view request_header(const Request& request, std::string_view name);

// An answer: the status, the fixed headers, the CORS headers when `origin` is an extension
// origin, and the value as compact JSON with every object's keys in byte order (none for 204).
Response bridge_respond(std::uint16_t status, const json::Value& value, std::string_view origin);

// The gate up to the body: the answer when the head alone decides it, else the most body bytes
// the request may carry; and whether the request proved itself a paired client's.
struct HeadCheck {
  std::variant<Response, std::size_t> outcome;
  bool paired = false;
};
HeadCheck check_head(const Request& request, Context& context);

// Whether the answer waits for a disk sync (a label's admission, a shelf page's reading). The
// server answers such requests aside, one after another in the order they came, so that other
// clients are not held up meanwhile.
bool waits_for_disk(const Request& request);

// The rest, for a request that passed `check_head`: `body` is none when reading it failed.
Response answer(const Request& request, std::optional<std::string_view> body, Context& context);

// The answer to a request whose head cannot be read; `partial` holds what was read of it. The
// extension may read the answer only when those headers already pass the gate's checks of
// address, client and origin.
Response unreadable_request(const Request& partial, Context& context);

}  // namespace bridge
