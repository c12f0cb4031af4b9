/*
 * Expands a table of built-in command groups into permission manifests, and those into the table
 * of granted commands by which calls from a page are accepted or refused. build_command_manifests
 * gives each group its permissions and default set; build_permission_table then follows the "core"
 * default set through the sets it names, down to command keys, and CommandAuthority::authorize
 * looks calls up by such a key. Permission identifiers spell a command with dashes, while the keys
 * keep its underscores. A reference that does not resolve fails the table build instead of being
 * skipped.
 */
#include "config/permissions.h"

#include <algorithm>
#include <initializer_list>

namespace config {
namespace {

using Names = std::initializer_list<std::string_view>;

// The name lists only view their arrays, so a copied Group must not outlive the original; kGroups
// has static lifetime.
struct Group {
  std::string_view key;
  Names commands;  // every command of the group
  // Each name here must also stand in `commands`: a permission is defined only for those, and a
  // default without one makes granted_keys fail once the set is granted.
  Names defaults;  // the commands its default set allows, in the set's order
};

// The shell's built-in command groups. Their permissions follow from the command names.
const Group kGroups[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
      "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "version", "wendle_version"},
     {"version", "name", "wendle_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "activity_name",
      "scene_identifier",   "internal_toggle_maximize"}},
    // The updater is driven by the program's own commands; no set grants its commands.
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"check", "download", "install", "download_and_install"}},
};

// The sets that the "core" default set grants, in its order.
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Cut from a set reference to get the manifest's key: "core:window:default" leaves "core:window".
constexpr std::string_view kSetSuffix = ":default";
// Dropped when a command key is formed, so "core:window" leads to "plugin:window|...", while a
// group without the prefix keeps its whole name.
constexpr std::string_view kCorePrefix = "core:";

// Gives the spelling used in permission identifiers: "is_always_on_top" becomes
// "is-always-on-top". Set members and permission definitions both go through it, so that one finds
// the other.
std::string dashed(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

PermissionBundle default_set(std::vector<std::string> members) {
  return {"default", "", std::move(members)};
}

// Makes the default set and the permissions independently of each other; nothing here checks that
// a member of the set has a definition. That shows only when granted_keys resolves the set.
CommandGroupManifest manifest(const Group& group) {
  CommandGroupManifest result;
  std::vector<std::string> members;
  for (std::string_view command : group.defaults) members.push_back("allow-" + dashed(command));
  result.default_set = default_set(std::move(members));
  for (std::string_view command : group.commands) {
    // Each command yields two permissions: "is_visible" gives "allow-is-visible" and
    // "deny-is-visible", both holding the command with its underscore. Only the first has it among
    // the allowed commands, which are what granted_keys reads.
    const std::string allow = "allow-" + dashed(command), deny = "deny-" + dashed(command);
    result.permissions.emplace(allow, PermissionDefinition{allow, {std::string(command)}, {}});
    result.permissions.emplace(deny, PermissionDefinition{deny, {}, {std::string(command)}});
  }
  return result;
}

// The commands that one granted set allows, as command keys.
std::expected<std::vector<std::string>, std::string> granted_keys(const CommandManifests& manifests,
                                                                  std::string_view set_reference) {
  // Besides refusing other references, this guarantees that the subtraction of the suffix length
  // below cannot wrap around.
  if (!set_reference.ends_with(kSetSuffix))
    return std::unexpected("unknown permission set " + std::string(set_reference));
  const std::string_view group = set_reference.substr(0, set_reference.size() - kSetSuffix.size());
  const auto found = manifests.find(group);
  // A group without a default set is reported just like a group that does not exist.
  if (found == manifests.end() || !found->second.default_set)
    return std::unexpected("unknown permission set " + std::string(set_reference));
  // For "core:window:default" the group is "core:window" and the prefix "plugin:window|", so the
  // command "is_visible" ends up as "plugin:window|is_visible". This must be the exact form in
  // which the page's calls name their command, since authorize compares whole keys.
  const std::string key_prefix =
      "plugin:" +
      std::string(group.starts_with(kCorePrefix) ? group.substr(kCorePrefix.size()) : group) + "|";
  std::vector<std::string> keys;
  for (const std::string& member : found->second.default_set->members) {
    // Members are looked up as permissions, not as further sets, so a set that names other sets,
    // as "core" does, cannot be expanded here. One unknown member fails the whole set.
    const PermissionDefinition* permission = found->second.find_permission(member);
    if (!permission)
      return std::unexpected("unknown permission " + std::string(group) + ":" + member);
    // Only allowed commands count: a deny permission placed in a default set would add no key and
    // would not take back a grant made elsewhere.
    for (const std::string& command : permission->allow_commands)
      keys.push_back(key_prefix + command);
  }
  return keys;
}

// Whole-text glob match; on a mismatch only the last "*" takes one more character.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `p` and `t` are the positions in pattern and text, `star` is where the latest recorded "*"
  // stands (npos before the first), and `resume` is the text position from which the rest of the
  // pattern after it is being tried.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star is first tried as taking no characters: the pattern moves past it and the text
      // stays where it is.
      star = p++, resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries the rest. For "a*c" on "abbc", "c" is
      // tried against the text at 1, then 2, then 3, where it matches and both run out together.
      p = star + 1, t = ++resume;
    } else {
      // Without a star to widen, a mismatch or leftover text is final: "main" does not match
      // "main-2".
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so whatever remains of the pattern had to be stars, which may stand for
  // nothing: "main*" matches "main".
  return p == pattern.size();
}

}  // namespace

// Takes the full identifier with its "allow-" or "deny-" prefix. The pointer leads into this
// manifest's own map, so it is good only while the manifest lives and the entry stays; null means
// there is no such permission.
const PermissionDefinition* CommandGroupManifest::find_permission(
    std::string_view identifier) const {
  const auto found = permissions.find(identifier);
  return found == permissions.end() ? nullptr : &found->second;
}

CommandManifests build_command_manifests() {
  CommandManifests manifests;
  // The members here are references to other groups' sets, and the manifest defines no permissions
  // of its own. build_permission_table therefore expands it one level itself and hands each
  // reference to granted_keys.
  manifests.emplace(
      "core",
      CommandGroupManifest{default_set({std::begin(kCoreDefaults), std::end(kCoreDefaults)}), {}});
  // Having a manifest grants nothing by itself: "updater" gets one too, but no member of the core
  // set names it, so its commands stay out of the table.
  for (const Group& group : kGroups) manifests.emplace(group.key, manifest(group));
  return manifests;
}

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
  // Character classes are not supported; a pattern that would need them is refused, not misread.
  if (text.find_first_of("[]{}") != std::string_view::npos)
    return std::unexpected("unsupported window pattern " + std::string(text));
  // Keeps its own copy of the text, so the pattern does not depend on the caller's view.
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
  return glob_match(text_, label);
}

// Grants exactly what the core default set reaches, each command to local pages in the window
// labelled "main". The first error abandons the whole table, so a partly filled one is never
// returned.
std::expected<PermissionTable, std::string> build_permission_table(
    const CommandManifests& manifests) {
  const auto core = manifests.find("core");
  if (core == manifests.end() || !core->second.default_set)
    return std::unexpected("the core permission manifest is missing");
  PermissionTable table;
  for (const std::string& set : core->second.default_set->members) {
    auto keys = granted_keys(manifests, set);
    if (!keys) return std::unexpected(keys.error());
    for (std::string& key : *keys) {
      // Compiled anew for each key because the pattern is moved into that key's grant.
      auto main = LabelPattern::compile("main");
      if (!main) return std::unexpected(main.error());
      // Assignment replaces an earlier entry instead of adding to it. A key reached through two
      // sets would still hold one grant, and an identical one.
      table.granted[std::move(key)] = {GrantedCommand{CallOrigin::local, {std::move(*main)}}};
    }
  }
  return table;
}

// Accepts by returning an empty value and refuses with a sentence. Deny permissions are not
// consulted: what the table does not grant is refused simply by being absent, as
// "plugin:window|set_title" is, since the window group's default set leaves it out.
std::expected<void, std::string> CommandAuthority::authorize(const CommandCall& call) const {
  const bool built_in = call.command.starts_with("plugin:");
  // The program's own commands, those without the "plugin:" prefix, pass here for local pages
  // without a look at the window label, unless the table demands grants for them. From any other
  // origin they go on to the lookup, and the loop below skips every grant for such a caller.
  if (!built_in && call.origin == CallOrigin::local && !table_.app_commands_need_grant) return {};
  if (const auto found = table_.granted.find(call.command); found != table_.granted.end()) {
    for (const GrantedCommand& grant : found->second) {
      // A remote entry would need the page's URL pattern; this program grants to local pages only.
      if (call.origin != CallOrigin::local || grant.caller_origin != CallOrigin::local) continue;
      // One matching pattern in any grant is enough, so adding a grant can only widen access.
      for (const LabelPattern& pattern : grant.window_patterns)
        if (pattern.matches(call.window_label)) return {};
    }
  }
  // An unknown command, a wrong window and a foreign origin all end in this same sentence, so the
  // reply does not tell which check failed.
  return std::unexpected("Command " + std::string(call.command) + " not allowed by ACL");
}

}  // namespace config
