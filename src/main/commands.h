// The command dispatcher: the web UI reaches the native side only through the commands of the
// table below, each with one JSON object of arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "json/json.h"
#include "json/record.h"
#include "main/services.h"
#include "platform/shell.h"

namespace app {

// Where a command's body runs: on the main thread inside the dispatcher, or as a task of the
// worker pool (dialogs, printers, files, other programs' windows). A command that writes a file,
// or makes a text as long as the snapshot's, is never quick: the window's thread would wait
// for the disk or the text.
enum class CommandKind { quick, async };

// One call's inputs. Readers of an argument fail with the invalid-argument sentence naming the
// key and the command; a repeated key is refused rather than guessed at.
class CommandInput {
 public:
  CommandInput(std::string_view command, const std::expected<json::Value, std::string>& args,
               Services& services)
      : command_(command), args_(args), services_(services) {}

  Services& services() const { return services_; }
  state::AppState& state() const { return *services_.state; }

  std::expected<std::string, std::string> string_arg(std::string_view key) const;
  std::expected<bool, std::string> bool_arg(std::string_view key) const;
  std::expected<std::uint32_t, std::string> whole_number_arg(std::string_view key) const;
  // One of `texts`, given as its index.
  std::expected<std::size_t, std::string> enum_arg(std::string_view key,
                                                   std::span<const std::string_view> texts) const;
  // A record read by its own reader, `read(const json::Value&) -> std::expected<T, std::string>`.
  template <typename Read>
  auto record_arg(std::string_view key, Read read) const -> decltype(read(json::Value())) {
    auto value = arg(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto record = read(**value);
    if (!record) return std::unexpected(invalid(key, record.error()));
    return record;
  }

  // The argument's value as the page sent it.
  std::expected<const json::Value*, std::string> arg(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view detail) const;

 private:
  template <typename T>
  std::expected<T, std::string> read_arg(
      std::string_view key, std::expected<T, std::string> (*read)(const json::Value&)) const;

  std::string_view command_;
  const std::expected<json::Value, std::string>& args_;
  Services& services_;
};

// A command's body: the answer as compact JSON text, or the failure sentence.
using CommandBody = platform::CommandResult (*)(const CommandInput& input);

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandBody run;
};

// Every command of the web UI.
std::span<const Command> command_table();

// Helpers for command bodies.
platform::CommandResult answer(const json::Value& value);
platform::CommandResult answer_null(std::expected<void, std::string> done);

// Runs a task on the worker pool.
using AsyncRunner = std::function<void(std::function<void()>)>;

class CommandDispatcher {
 public:
  CommandDispatcher(Services& services, const config::CommandAuthority& authority,
                    AsyncRunner run_async)
      : services_(services), authority_(authority), run_async_(std::move(run_async)) {}

  // The shell's command handler, on the main thread. Every call is answered exactly once: a
  // call the permissions refuse, an unknown name, a bad argument or the command's own result.
  void invoke(std::string name, std::string args_json, platform::CommandReply reply);

 private:
  Services& services_;
  const config::CommandAuthority& authority_;
  AsyncRunner run_async_;
};

}  // namespace app
