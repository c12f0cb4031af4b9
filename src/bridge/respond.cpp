/*
 * Builds the bridge's JSON answers and holds the small checks on headers and extension ids that
 * other code in the bridge shares. The caller chooses the origin passed in, and an empty one
 * leaves out the headers that let a browser page read the answer.
 */
#include <algorithm>

#include "bridge/router.h"

namespace bridge {
namespace {

constexpr std::string_view kExtensionScheme = "chrome-extension://";

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, whatever the locale; other bytes must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool is_extension_id(std::string_view text) {
  // Chrome writes an id as 32 hexadecimal digits spelled with the letters a to p.
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// The first match wins, and a missing header looks the same as an empty one. The view points into
// the request, which must outlive it.
std::string_view request_header(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return {};
}

Response bridge_respond(std::uint16_t status, const json::Value& value, std::string_view origin) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
  // The gate decides which answers may be read by an extension; this only checks the form.
  if (origin.starts_with(kExtensionScheme)) {
    response.headers.insert(
        response.headers.end(),
        {{"Access-Control-Allow-Origin", std::string(origin)},
         {"Vary", "Origin"},
         {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
         {"Access-Control-Allow-Headers", "Content-Type, Authorization, X-Kavitel-Client"},
         {"Access-Control-Allow-Private-Network", "true"}});
  }
  // HTTP allows no body with 204; without this test the null value would be sent as text.
  if (status != 204) response.body = json::write_compact(value.normalized());
  return response;
}

}  // namespace bridge
