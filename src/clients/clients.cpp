/*
 * Moves the client list between memory and its JSON file, and filters it in memory.
 * `read_clients_json` hands `read_list` to `datafiles::read_json_file`, and `read_list` reads
 * elements through `kClient`, the table `write_clients_json` also writes with, so both directions
 * agree on the fields. The window's form comes from `ClientView` instead and so carries no token.
 * Nothing is kept between calls: a caller edits its own vector, then writes the whole list.
 */
#include "clients/clients.h"

#include <algorithm>

#include "datafiles/datafiles.h"
#include "json/record.h"

namespace clients {
namespace {

const json::Record<Client> kClient("struct Client", {.allow_array = false},
                                   {json::field("id", &Client::id, json::required),
                                    json::field("name", &Client::name, json::required),
                                    json::field("token", &Client::token, json::required),
                                    json::field("paired_at", &Client::paired_at, json::required)});

// The first element that does not read discards those before it. `read_json_file` puts its
// unreadable-file message in place of the error text given here.
std::expected<std::vector<Client>, std::string> read_list(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Client> list;
  for (const auto& element : value.as_array()) {
    auto client = kClient.read(element, json::Source::text);
    if (!client) return std::unexpected(client.error());
    list.push_back(std::move(*client));
  }
  return list;
}

}  // namespace

std::expected<std::vector<Client>, std::string> read_clients_json(
    const std::filesystem::path& path) {
  auto file = datafiles::read_json_file<std::vector<Client>>(path, read_list);
  if (!file) return std::unexpected(file.error());
  return file->value_or(std::vector<Client>{});
}

std::expected<void, std::string> write_clients_json(const std::filesystem::path& path,
                                                    const std::vector<Client>& list) {
  json::Writer out(true);
  out.begin_array();
  for (const auto& client : list) kClient.write(out, client);
  out.end_array();
  return datafiles::write_file_atomic(path, out.text());
}

// `id` must not view a string inside `list`: erasing moves later clients over earlier ones while
// the comparison is still going on.
void remove_client(std::vector<Client>& list, std::string_view id) {
  std::erase_if(list, [&](const Client& client) { return client.id == id; });
}

// `position` is left just past the client returned, so passing it back continues the walk. With
// ids a, b, c and `id` "a", a start at 0 returns b and leaves 2, then returns c and leaves 3, then
// gives null. The pointer leads into `list` and lasts until the vector changes.
const Client* next_other_record(const std::vector<Client>& list, std::size_t& position,
                                std::string_view id) {
  while (position < list.size()) {
    const Client& client = list[position++];
    if (client.id != id) return &client;
  }
  return nullptr;
}

void write_clients_field(json::Writer& writer, const std::vector<ClientView>& views) {
  writer.key("clients");
  writer.begin_array();
  for (const auto& view : views) {
    writer.begin_object();
    writer.key("id");
    writer.value(view.id);
    writer.key("name");
    writer.value(view.name);
    writer.key("paired_at");
    writer.value(view.paired_at);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace clients
