// The route handlers behind the gate. Each gives a JSON value for a 200 answer or the sentence
// of a 400 answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/router.h"
#include "json/json.h"

namespace bridge {

using RouteResult = std::expected<json::Value, std::string>;

json::Value health(const Context& context);
bool has_client_token(state::AppState& state, std::string_view client_id, std::string_view token);

// GET routes behind the token check; none when the target is no GET route.
std::optional<json::Value> answer_get(std::string_view target, Context& context);

// POST routes; none when the target is no POST route.
std::optional<RouteResult> answer_post(const Request& request, std::string_view body,
                                       Context& context);

}  // namespace bridge
