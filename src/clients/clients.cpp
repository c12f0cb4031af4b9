#include "clients/clients.h"

#include <algorithm>
#include <array>

#include "datafiles/datafiles.h"
#include "json/record.h"

namespace clients {
namespace {

std::expected<Client, std::string> read_client(const json::Value& value) {
  static constexpr std::array<json::Field, 4> fields{
      {{"id", true}, {"name", true}, {"token", true}, {"paired_at", true}}};
  static constexpr json::RecordType type{"struct Client", fields, false, false};
  Client client;
  auto read = json::read_record(
      value, type, json::Source::text,
      [&](std::size_t index, const json::Value& field) -> std::expected<void, std::string> {
        if (index == 3) {
          auto at = json::read_i64(field);
          if (!at) return std::unexpected(at.error());
          client.paired_at = *at;
          return {};
        }
        auto text = json::read_string(field);
        if (!text) return std::unexpected(text.error());
        std::string* targets[] = {&client.id, &client.name, &client.token};
        *targets[index] = std::move(*text);
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return client;
}

std::expected<std::vector<Client>, std::string> read_list(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Client> list;
  for (const auto& element : value.as_array()) {
    auto client = read_client(element);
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
  for (const auto& client : list) {
    out.begin_object();
    out.key("id");
    out.value(client.id);
    out.key("name");
    out.value(client.name);
    out.key("token");
    out.value(client.token);
    out.key("paired_at");
    out.value(client.paired_at);
    out.end_object();
  }
  out.end_array();
  return datafiles::write_file_atomic(path, out.text());
}

void remove_client(std::vector<Client>& list, std::string_view id) {
  std::erase_if(list, [&](const Client& client) { return client.id == id; });
}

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
