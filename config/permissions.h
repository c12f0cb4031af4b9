// Which built-in shell commands the web UI may call.
//
// Every built-in command group of the shell has a manifest: one "allow-" and one "deny-"
// permission per command (the command name with "_" written as "-") and a default set. Only the
// commands allowed by the default sets that the "core" manifest names are granted, each to the
// window "main" and to the program's own embedded UI alone. A page calls a built-in command as
// "plugin:<group>|<command>", the group without its "core:" prefix ("plugin:window|title").
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

struct PermissionDefinition {
  std::string identifier;                   // "allow-set-title"
  std::vector<std::string> allow_commands;  // one command in an "allow-" permission
  std::vector<std::string> deny_commands;   // one command in a "deny-" permission
};

struct PermissionBundle {
  std::string identifier;            // "default"
  std::string description;           // empty
  std::vector<std::string> members;  // in the stored order, which is not sorted
};

struct CommandGroupManifest {
  std::optional<PermissionBundle> default_set;
  std::map<std::string, PermissionDefinition, std::less<>> permissions;  // by identifier

  const PermissionDefinition* find_permission(std::string_view identifier) const;
};

// By group key in byte order: "core", "core:app", ..., "core:window", "updater".
using CommandManifests = std::map<std::string, CommandGroupManifest, std::less<>>;

CommandManifests build_command_manifests();

// A window-label glob compiled once: "*" stands for any run of characters, "?" for one byte.
// It matches a whole label, case-sensitively.
class LabelPattern {
 public:
  static std::expected<LabelPattern, std::string> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Who calls: a page of the embedded UI served by the shell itself, or a page from elsewhere.
enum class CallOrigin { local, remote };

struct GrantedCommand {
  CallOrigin caller_origin = CallOrigin::local;
  std::vector<LabelPattern> window_patterns;
};

struct PermissionTable {
  std::map<std::string, std::vector<GrantedCommand>, std::less<>> granted;  // by command key
  // Whether the program's own commands (no "plugin:" prefix) need a grant from the embedded UI.
  bool app_commands_need_grant = false;
};

// The table of the commands that the "core" default set allows. Failure: a reference to a set
// or a permission that no manifest holds, or a window pattern that does not compile.
std::expected<PermissionTable, std::string> build_permission_table(
    const CommandManifests& manifests);

// One call from a web view, as the shell receives it.
struct CommandCall {
  std::string_view command;  // "plugin:window|title" or one of the program's own, "snapshot"
  CallOrigin origin = CallOrigin::local;
  std::string_view window_label;
};

// The shell's check of every command call against the table.
class CommandAuthority {
 public:
  CommandAuthority(CommandManifests manifests, PermissionTable table)
      : manifests_(std::move(manifests)), table_(std::move(table)) {}

  // Nothing when the call may run; else "Command <key> not allowed by ACL".
  std::expected<void, std::string> authorize(const CommandCall& call) const;

  // Runs `command` only when the call may run; a refused call fails with the refusal text.
  template <class Command>
  auto invoke(const CommandCall& call, Command&& command) const -> decltype(command()) {
    if (auto allowed = authorize(call); !allowed) return std::unexpected(allowed.error());
    return command();
  }

  const CommandManifests& manifests() const { return manifests_; }
  const PermissionTable& table() const { return table_; }

 private:
  CommandManifests manifests_;
  PermissionTable table_;
};

}  // namespace config
