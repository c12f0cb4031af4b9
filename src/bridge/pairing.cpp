/*
 * Issues short-lived pairing codes and exchanges proof for a client's bearer token. A code has to
 * be issued before an extension can pair with one, while the native route compares a secret held
 * in the state instead. Both routes edit the client list inside a callback given to
 * state::change_clients, which yields either the token or a sentence of refusal. The limit of
 * eight clients applies to both, but they treat a client already listed differently.
 */
#include "bridge/pairing.h"

#include <sodium.h>

#include <algorithm>

#include "bridge/router.h"
#include "json/record.h"
#include "platform/random.h"
#include "state/app_state.h"

namespace bridge {
namespace {

constexpr std::int64_t kCodeLifetime = 120;
constexpr std::int64_t kAttemptWindow = 60;
constexpr std::uint8_t kAttemptsPerWindow = 5;
constexpr std::size_t kMaxClients = 8;
constexpr std::size_t kMaxNameChars = 80;

// Two random version-4 UUIDs as 64 hexadecimal digits.
std::string make_token() {
  std::string token = platform::uuid_v4() + platform::uuid_v4();
  // Each UUID loses its four dashes, 36 characters becoming 32. Version and variant fix six bits
  // in each, so the token carries 244 random bits.
  std::erase(token, '-');
  return token;
}

std::size_t utf8_chars(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte Cyrillic letter is one
  // character.
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Counts the attempt unless the running window is already full.
bool take_attempt(state::Pairing& pairing, std::int64_t now) {
  // The sixtieth second still belongs to the window: one begun at 100 covers 160, and 161 starts
  // another. A refused attempt changes nothing, so repeated tries do not prolong the wait.
  if (now - pairing.window_start <= kAttemptWindow) {
    if (pairing.attempts >= kAttemptsPerWindow) return false;
  } else {
    pairing.window_start = now;
    pairing.attempts = 0;
  }
  ++pairing.attempts;
  return true;
}

bool code_accepted(const state::Pairing& pairing, std::string_view code, std::int64_t now) {
  // The last second counts, so a code issued at 1000 is accepted up to 1120. The test for an empty
  // code is needed because two empty strings compare equal in same_secret.
  return !pairing.code.empty() && now <= pairing.expires_at && same_secret(pairing.code, code);
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes must match first, since sodium_memcmp reads the same number of bytes from both
  // sides.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

PairingCode issue_pairing_code(state::AppState& state, std::int64_t now) {
  std::string code = std::to_string(platform::secure_uniform(1000000));
  // The number must have at most six digits, or the subtraction would wrap around; 42 becomes
  // "000042".
  state::Pairing pairing{.code = std::string(6 - code.size(), '0') + code,
                         .expires_at = now + kCodeLifetime,
                         .window_start = now,
                         .attempts = 0};
  // The code is copied here because the next call moves the pairing away.
  PairingCode issued{pairing.code, pairing.expires_at};
  state::open_pairing(state, std::move(pairing));
  return issued;
}

std::expected<Pair, std::string> read_pair(std::string_view body) {
  static constexpr json::Field kFields[] = {{"code", true}, {"name", true}};
  static constexpr json::RecordType kType{"struct Pair", kFields, true, false};
  auto value = json::parse(body);
  if (!value) return std::unexpected(std::move(value.error()));
  Pair pair;
  auto read = json::read_record(
      *value, kType, json::Source::text, [&](std::size_t field, const json::Value& member) {
        // The index follows the order of kFields, so reordering that table without this line would
        // swap the code and the name.
        return json::assign(field == 0 ? pair.code : pair.name, json::read_string(member));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return pair;
}

std::expected<std::string, std::string> pair_with_code(state::AppState& state,
                                                       std::string_view client_id, const Pair& pair,
                                                       std::int64_t now) {
  // A malformed id or an overlong name is turned away before the callback, so it uses up no
  // attempt.
  if (!is_extension_id(client_id) || utf8_chars(pair.name) > kMaxNameChars) {
    return std::unexpected("Некорректное расширение.");
  }
  return state::change_clients(
      state, true,
      [&](state::Pairing& pairing,
          std::vector<clients::Client>& list) -> std::expected<std::string, std::string> {
        // The attempt is counted before the code is compared, so wrong codes use up the window and
        // a sixth try fails even with the right code.
        if (!take_attempt(pairing, now)) {
          return std::unexpected("Слишком много попыток. Получите новый код в приложении.");
        }
        if (!code_accepted(pairing, pair.code, now)) {
          return std::unexpected("Код не подходит или истёк. Получите новый код в приложении.");
        }
        std::string token = make_token();
        // The client's old record goes before the limit is checked, so pairing again replaces its
        // token and works with a full list: of eight, seven remain and there is room.
        clients::remove_client(list, client_id);
        if (list.size() >= kMaxClients) {
          return std::unexpected(
              "Подключено слишком много расширений. Удалите ненужное подключение.");
        }
        list.push_back({std::string(client_id), pair.name, token, now});
        return token;
      });
}

std::expected<std::string, std::string> register_extension_client(state::AppState& state,
                                                                  std::string_view own_extension_id,
                                                                  std::string_view client_id,
                                                                  std::string_view native_secret,
                                                                  std::int64_t now) {
  // An empty secret proves nothing, even if the loaded one were empty too.
  if (client_id != own_extension_id || native_secret.empty() ||
      !same_secret(native_secret, state.native_auth_token)) {
    return std::unexpected("Автоматическое подключение не подтверждено.");
  }
  return state::change_clients(
      state, false,
      [&](state::Pairing&,
          std::vector<clients::Client>& list) -> std::expected<std::string, std::string> {
        auto existing = std::find_if(list.begin(), list.end(),
                                     [&](const clients::Client& c) { return c.id == client_id; });
        // A client already listed gets its stored token back unchanged, so earlier copies of it
        // keep working. This comes before the limit, so a full list does not shut it out.
        if (existing != list.end()) return existing->token;
        if (list.size() >= kMaxClients) {
          return std::unexpected("Удалите ненужное подключение расширения.");
        }
        list.push_back({std::string(client_id), "Кавител · браузер", make_token(), now});
        return list.back().token;
      });
}

}  // namespace bridge
