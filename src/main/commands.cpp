/*
 * Takes a command from the page through to its function and sends the result back. `invoke` asks
 * the authority, looks up the row and then runs it at once or through `run_async_`, by its kind.
 * Both ways meet in `run_command`, which parses the arguments and turns an exception into an error
 * reply. Commands read their arguments through `CommandInput`, which names the key and the command
 * in each failure.
 */
#include "main/commands.h"

#include <algorithm>
#include <exception>

namespace app {
namespace {

// Gives a pointer into the static table, or null for an unknown name.
const Command* find_command(std::string_view name) {
  auto table = command_table();
  auto found = std::ranges::find(table, name, &Command::name);
  return found == table.end() ? nullptr : &*found;
}

// The arguments as the page sent them: any JSON text, an object only for commands that read it.
std::expected<json::Value, std::string> parse_args(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected("аргументы не читаются как JSON: " + value.error());
  if (!value->is_object())
    return std::unexpected(std::string("аргументы должны быть объектом JSON"));
  return value;
}

// A command that ends abnormally fails its own call; the locks it held are released on the way
// out and the application goes on serving the others.
platform::CommandResult run_command(const Command& command, std::string_view args_json,
                                    Services& services) {
  // A parse failure is handed to the command, not returned here. It surfaces only when an argument
  // is read: `snapshot` answers whatever the text was, while `wb_demo` fails on `enabled`.
  auto args = parse_args(args_json);
  try {
    return command.run(CommandInput(command.name, args, services));
  } catch (const std::exception& failure) {
    return std::unexpected("Команда `" + std::string(command.name) +
                           "` завершилась сбоем: " + failure.what());
  }
}

}  // namespace

std::string CommandInput::invalid(std::string_view key, std::string_view detail) const {
  return "Неверный аргумент `" + std::string(key) + "` команды `" + std::string(command_) +
         "`: " + std::string(detail);
}

std::expected<const json::Value*, std::string> CommandInput::arg(std::string_view key) const {
  if (!args_) return std::unexpected(invalid(key, args_.error()));
  const json::Value* found = nullptr;
  for (const auto& member : args_->as_object()) {
    if (member.key != key) continue;
    // The search goes on after a match so that a repeated key is an error instead of one value
    // silently winning. Keys that the command does not ask for are ignored.
    if (found != nullptr) return std::unexpected(invalid(key, "ключ передан дважды"));
    found = &member.value;
  }
  if (found == nullptr) return std::unexpected(invalid(key, "ключ не передан"));
  return found;
}

// Joins the lookup with a plain reader function and wraps the reader's error in `invalid`, so a
// bad `enabled` of `wb_demo` is reported with both names.
template <typename T>
std::expected<T, std::string> CommandInput::read_arg(
    std::string_view key, std::expected<T, std::string> (*read)(const json::Value&)) const {
  auto value = arg(key);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read_value = read(**value);
  if (!read_value) return std::unexpected(invalid(key, read_value.error()));
  return read_value;
}

std::expected<std::string, std::string> CommandInput::string_arg(std::string_view key) const {
  return read_arg<std::string>(key, json::read_string);
}

std::expected<bool, std::string> CommandInput::bool_arg(std::string_view key) const {
  return read_arg<bool>(key, json::read_bool);
}

std::expected<std::uint32_t, std::string> CommandInput::whole_number_arg(
    std::string_view key) const {
  return read_arg<std::uint32_t>(key, json::read_u32);
}

std::expected<std::size_t, std::string> CommandInput::enum_arg(
    std::string_view key, std::span<const std::string_view> texts) const {
  // The lambda captures `texts`, so it cannot become the function pointer that `read_arg` takes.
  return record_arg(key, [texts](const json::Value& value) {
    return json::read_variant(value, texts, json::Source::text);
  });
}

platform::CommandResult answer(const json::Value& value) {
  return json::write_compact(value);
}

platform::CommandResult answer_null(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return std::string("null");
}

void CommandDispatcher::invoke(std::string name, std::string args_json,
                               platform::CommandReply reply) {
  config::CommandCall call{name, config::CallOrigin::local, "main"};
  // Asked before the lookup, so a call that is not allowed gets the authority's error even when no
  // such command exists.
  if (auto allowed = authority_.authorize(call); !allowed)
    return reply(std::unexpected(allowed.error()));
  const Command* command = find_command(name);
  if (command == nullptr) {
    return reply(std::unexpected("Команда `" + name + "` не найдена."));
  }
  // A quick command has replied by the time `invoke` returns.
  if (command->kind == CommandKind::quick)
    return reply(run_command(*command, args_json, services_));
  // The task owns the argument text and the reply, as `invoke` returns before it runs. The
  // services are held by reference and must outlive every queued task.
  run_async_([command, args_json = std::move(args_json), reply = std::move(reply),
              &services = services_] { reply(run_command(*command, args_json, services)); });
}

}  // namespace app
