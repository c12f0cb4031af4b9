// Pairing a browser extension: by a six-digit code shown in the window, or through the native
// messaging host with the local secret. Both add a client with a bearer token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace state {
struct AppState;
}  // namespace state

namespace bridge {

struct PairingCode {
  std::string code;  // six digits, zero-padded
  std::int64_t expires_at = 0;
};

// Opens a new code for 120 s (the previous one stops working) and a fresh attempt window.
PairingCode issue_pairing_code(state::AppState& state, std::int64_t now);

// The body of POST "/v1/pair".
struct Pair {
  std::string code;
  std::string name;
};

// Exactly the members "code" and "name", both strings.
std::expected<Pair, std::string> read_pair(std::string_view body);

// Checks the code (five attempts a minute) and records the client; gives its new token.
std::expected<std::string, std::string> pair_with_code(state::AppState& state,
                                                       std::string_view client_id, const Pair& pair,
                                                       std::int64_t now);

// Proves the caller by `own_extension_id` and the native-host secret; gives the existing token
// of that client, or a new client's.
std::expected<std::string, std::string> register_extension_client(state::AppState& state,
                                                                  std::string_view own_extension_id,
                                                                  std::string_view client_id,
                                                                  std::string_view native_secret,
                                                                  std::int64_t now);

// Equal length and bytes, in a time that does not depend on where they first differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace bridge
