// Paired browser-extension clients and their file "clients.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"

namespace clients {

struct Client {
  std::string id;  // the extension's id, sent as "X-Kavitel-Client"
  std::string name;
  std::string token;  // bearer token: never logged, never shown
  std::int64_t paired_at = 0;

  bool operator==(const Client&) const = default;
};

// The token-free form the window shows.
struct ClientView {
  std::string id;
  std::string name;
  std::int64_t paired_at = 0;
};

// A missing file is an empty list; anything malformed refuses the whole file.
std::expected<std::vector<Client>, std::string> read_clients_json(
    const std::filesystem::path& path);

// Writes the complete list atomically, owner-only: the file holds tokens.
std::expected<void, std::string> write_clients_json(const std::filesystem::path& path,
                                                    const std::vector<Client>& list);

// Removes, in place, every client whose id equals `id` byte for byte.
void remove_client(std::vector<Client>& list, std::string_view id);

// The next client at or after `position` whose id differs from `id`, or none at the end.
const Client* next_other_record(const std::vector<Client>& list, std::size_t& position,
                                std::string_view id);

// Writes "clients" as a compact array of {"id", "name", "paired_at"}.
void write_clients_field(json::Writer& writer, const std::vector<ClientView>& views);

}  // namespace clients
