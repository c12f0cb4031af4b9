#include "bridge/pairing.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "bridge/router.h"
#include "json/record.h"
#include "json/utf8.h"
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
  std::erase(token, '-');
  return token;
}

std::filesystem::path clients_path(const state::AppState& state) {
  return state.data_dir / "clients.json";
}

// Counts the attempt unless the running window is already full.
bool take_attempt(state::SharedState& shared, std::int64_t now) {
  if (now - shared.pairing_window_start <= kAttemptWindow) {
    if (shared.pairing_attempts >= kAttemptsPerWindow) return false;
  } else {
    shared.pairing_window_start = now;
    shared.pairing_attempts = 0;
  }
  ++shared.pairing_attempts;
  return true;
}

bool code_accepted(const state::SharedState& shared, std::string_view code, std::int64_t now) {
  return !shared.pairing_code.empty() && now <= shared.pairing_expires_at &&
         same_secret(shared.pairing_code, code);
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

PairingCode issue_pairing_code(state::AppState& state, std::int64_t now) {
  std::lock_guard lock(state.main_lock);
  std::string code = std::to_string(platform::secure_uniform(1000000));
  state::SharedState& shared = state.shared;
  shared.pairing_code = std::string(6 - code.size(), '0') + code;
  shared.pairing_expires_at = now + kCodeLifetime;
  shared.pairing_attempts = 0;
  shared.pairing_window_start = now;
  return {shared.pairing_code, shared.pairing_expires_at};
}

std::expected<Pair, std::string> read_pair(std::string_view body) {
  static constexpr json::Field kFields[] = {{"code", true}, {"name", true}};
  static constexpr json::RecordType kType{"struct Pair", kFields, true, false};
  auto value = json::parse(body);
  if (!value) return std::unexpected(std::move(value.error()));
  Pair pair;
  auto read = json::read_record(
      *value, kType, json::Source::text, [&](std::size_t field, const json::Value& member) {
        return json::assign(field == 0 ? pair.code : pair.name, json::read_string(member));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return pair;
}

std::expected<std::string, std::string> pair_with_code(state::AppState& state,
                                                       std::string_view client_id, const Pair& pair,
                                                       std::int64_t now) {
  if (!is_extension_id(client_id) || utf8::length(pair.name) > kMaxNameChars) {
    return std::unexpected("Некорректное расширение.");
  }
  std::lock_guard lock(state.main_lock);
  state::SharedState& shared = state.shared;
  if (!take_attempt(shared, now)) {
    return std::unexpected("Слишком много попыток. Получите новый код в приложении.");
  }
  if (!code_accepted(shared, pair.code, now)) {
    return std::unexpected("Код не подходит или истёк. Получите новый код в приложении.");
  }
  std::string token = make_token();
  std::vector<clients::Client> list = shared.clients;
  clients::remove_client(list, client_id);
  if (list.size() >= kMaxClients) {
    return std::unexpected("Подключено слишком много расширений. Удалите ненужное подключение.");
  }
  list.push_back({std::string(client_id), pair.name, token, now});
  auto written = clients::write_clients_json(clients_path(state), list);
  if (!written) return std::unexpected(std::move(written.error()));
  shared.clients = std::move(list);
  shared.pairing_code.clear();
  shared.pairing_expires_at = 0;
  return token;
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
  std::lock_guard lock(state.main_lock);
  state::SharedState& shared = state.shared;
  auto existing = std::find_if(shared.clients.begin(), shared.clients.end(),
                               [&](const clients::Client& c) { return c.id == client_id; });
  if (existing != shared.clients.end()) return existing->token;
  if (shared.clients.size() >= kMaxClients) {
    return std::unexpected("Удалите ненужное подключение расширения.");
  }
  std::vector<clients::Client> list = shared.clients;
  list.push_back({std::string(client_id), "Кавител · браузер", make_token(), now});
  auto written = clients::write_clients_json(clients_path(state), list);
  if (!written) return std::unexpected(std::move(written.error()));
  shared.clients = std::move(list);
  return shared.clients.back().token;
}

}  // namespace bridge
