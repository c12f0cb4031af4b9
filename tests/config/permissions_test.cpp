/*
 * Checks the permission data and the decisions made from it. build_command_manifests lists
 * permissions and a default set per group, build_permission_table resolves the default sets into
 * granted commands, and CommandAuthority takes both to allow or refuse a call by command, origin
 * and window label. The tables as a whole are compared with a golden JSON file, while separate
 * cases cover lookups, refusals, broken references and the label patterns in grants.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/testing.h"

namespace {

using config::CallOrigin;
using config::CommandAuthority;

json::Array texts(const std::vector<std::string>& items) {
  return {items.begin(), items.end()};
}

// Gives the tables the shape of the golden file. Groups, permissions and grants are appended in
// iteration order, so a changed order shows up in the comparison.
json::Value to_json(const config::CommandManifests& manifests,
                    const config::PermissionTable& table) {
  json::Object groups;
  for (const auto& [key, manifest] : manifests) {
    json::Object permissions;
    for (const auto& [id, permission] : manifest.permissions) {
      // The JSON carries just the map key, so an identifier that differs from its key would
      // otherwise go unnoticed.
      EXPECT_EQ(id, permission.identifier);
      permissions.push_back({id, json::Object{{"allow_commands", texts(permission.allow_commands)},
                                              {"deny_commands", texts(permission.deny_commands)}}});
    }
    // value() throws for a group without a default set, so each group has to have one here.
    const config::PermissionBundle& set = manifest.default_set.value();
    groups.push_back(
        {key, json::Object{{"default_set", json::Object{{"identifier", set.identifier},
                                                        {"description", set.description},
                                                        {"members", texts(set.members)}}},
                           {"permissions", std::move(permissions)}}});
  }
  json::Object granted;
  for (const auto& [key, grants] : table.granted) {
    json::Array entries;
    for (const config::GrantedCommand& grant : grants) {
      json::Array patterns;
      for (const config::LabelPattern& pattern : grant.window_patterns)
        patterns.push_back(pattern.text());
      entries.push_back(json::Object{
          {"caller_origin", grant.caller_origin == CallOrigin::local ? "local" : "remote"},
          {"window_patterns", std::move(patterns)}});
    }
    granted.push_back({key, std::move(entries)});
  }
  return json::Object{{"command_manifests", std::move(groups)},
                      {"granted", std::move(granted)},
                      {"app_commands_need_grant", table.app_commands_need_grant}};
}

CommandAuthority authority() {
  auto manifests = config::build_command_manifests();
  // The table must be built before the manifests are moved into the authority below.
  auto table = config::build_permission_table(manifests);
  EXPECT_TRUE(table) << table.error();
  return CommandAuthority(std::move(manifests), std::move(*table));
}

// Manifests, their order, the default sets in their stored order and the granted commands, as
// written down when the tables were drawn up.
TEST(CommandPermissions, MatchTheGoldenTables) {
  const auto manifests = config::build_command_manifests();
  const auto table = config::build_permission_table(manifests);
  ASSERT_TRUE(table) << table.error();
  auto golden =
      json::parse(kvtest::read_file(kvtest::fixtures_dir() / "config" / "permissions.golden.json"));
  ASSERT_TRUE(golden) << golden.error();
  // Both sides go through the same writer, so spacing in the golden file does not matter but key
  // order does, and a mismatch is shown as a readable line diff.
  EXPECT_EQ(json::write_pretty(to_json(manifests, *table)), json::write_pretty(*golden));
}

TEST(CommandPermissions, PermissionsAreLookedUpPerGroup) {
  const auto manifests = config::build_command_manifests();
  struct Case {
    std::string_view group, identifier;
    std::vector<std::string> allow, deny;
  };
  const Case cases[] = {
      {"core:window", "allow-set-focus", {"set_focus"}, {}},
      {"core:window", "deny-set-visible-on-all-workspaces", {}, {"set_visible_on_all_workspaces"}},
      {"core:menu", "allow-new", {"new"}, {}},
      {"core:tray", "deny-set-icon", {}, {"set_icon"}},
      {"updater", "allow-download-and-install", {"download_and_install"}, {}},
      {"core:app", "deny-fetch-data-store-identifiers", {}, {"fetch_data_store_identifiers"}},
  };
  for (const Case& c : cases) {
    // at() throws on an unknown group, while find_permission returns null for an unknown
    // identifier. The assertion stops the test before a null pointer is read.
    const auto* permission = manifests.at(std::string(c.group)).find_permission(c.identifier);
    ASSERT_NE(permission, nullptr) << c.identifier;
    EXPECT_EQ(permission->allow_commands, c.allow) << c.identifier;
    EXPECT_EQ(permission->deny_commands, c.deny) << c.identifier;
  }
  // A lookup needs the whole identifier and stays within its group: "allow-new" exists in
  // "core:menu" but is not found through "core".
  EXPECT_EQ(manifests.at("core:window").find_permission("allow-set-focu"), nullptr);
  EXPECT_EQ(manifests.at("core").find_permission("allow-new"), nullptr);
}

TEST(CommandAuthority, GrantsOnlyTheTableToTheMainWindowsOwnPages) {
  struct Case {
    std::string_view command;
    CallOrigin origin;
    std::string_view window;
    bool allowed;
  };
  // The rows that follow the allowed ones change one thing at a time. "plugin:window|title" passes
  // for the label "main" but not for "Main", "main2" or an empty label, nor from a remote origin.
  // Other plugin commands, such as closing the window, are refused even to "main" because no grant
  // covers them. A different case, a missing group or a trailing space also makes the command a
  // different one.
  const Case cases[] = {
      {"plugin:window|title", CallOrigin::local, "main", true},
      {"plugin:resources|close", CallOrigin::local, "main", true},
      {"plugin:webview|internal_toggle_devtools", CallOrigin::local, "main", true},
      {"plugin:window|title", CallOrigin::local, "Main", false},
      {"plugin:window|title", CallOrigin::local, "main2", false},
      {"plugin:window|title", CallOrigin::local, "", false},
      {"plugin:window|title", CallOrigin::remote, "main", false},
      {"plugin:window|close", CallOrigin::local, "main", false},
      {"plugin:window|set_title", CallOrigin::local, "main", false},
      {"plugin:window|start_dragging", CallOrigin::local, "main", false},
      {"plugin:window|toggle_maximize", CallOrigin::local, "main", false},
      {"plugin:app|exit", CallOrigin::local, "main", false},
      {"plugin:webview|set_webview_zoom", CallOrigin::local, "main", false},
      {"plugin:updater|check", CallOrigin::local, "main", false},
      {"plugin:Window|title", CallOrigin::local, "main", false},
      {"plugin:title", CallOrigin::local, "main", false},
      {"plugin:window|title ", CallOrigin::local, "main", false},
      // The program's own commands need no grant from its own pages, in any window.
      {"snapshot", CallOrigin::local, "main", true},
      {"exit_app", CallOrigin::local, "other", true},
      {"snapshot", CallOrigin::remote, "main", false},
  };
  const CommandAuthority acl = authority();
  for (const Case& c : cases) {
    const auto result = acl.authorize({c.command, c.origin, c.window});
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " in " << c.window;
    // The message names the command alone, so it reads the same whether the window, the origin or
    // the command was the reason.
    if (!c.allowed) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(CommandAuthority, RefusedCommandNeverRuns) {
  const CommandAuthority acl = authority();
  int runs = 0;
  // Returns the number of runs so far, so the value 1 below shows both that the callable ran once
  // and that invoke passes its result on.
  auto spy = [&]() -> std::expected<int, std::string> { return ++runs; };

  auto refused = acl.invoke({"plugin:window|close", CallOrigin::local, "main"}, spy);
  EXPECT_EQ(refused.error(), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(acl.invoke({"snapshot", CallOrigin::remote, "main"}, spy).error(),
            "Command snapshot not allowed by ACL");
  // Both refusals above, one for a missing grant and one for a remote origin, must leave the
  // counter at zero.
  EXPECT_EQ(runs, 0);

  EXPECT_EQ(acl.invoke({"plugin:window|title", CallOrigin::local, "main"}, spy).value(), 1);
  EXPECT_EQ(runs, 1);
}

// A local "snapshot" call passes with the built table. Here the flag is set and nothing is
// granted, so the same call is refused.
TEST(CommandAuthority, OwnCommandsNeedAGrantWhenTheTableSaysSo) {
  config::PermissionTable table;
  table.app_commands_need_grant = true;
  const CommandAuthority acl({}, std::move(table));
  EXPECT_EQ(acl.authorize({"snapshot", CallOrigin::local, "main"}).error(),
            "Command snapshot not allowed by ACL");
}

TEST(PermissionTable, UnknownReferenceFailsTheBuild) {
  auto manifests = config::build_command_manifests();
  // A member can name another group's default set by its full name. Here no group "core:clipboard"
  // exists, and the build must report the reference instead of skipping it.
  manifests.at("core").default_set->members.push_back("core:clipboard:default");
  EXPECT_EQ(config::build_permission_table(manifests).error(),
            "unknown permission set core:clipboard:default");

  // Starts from new manifests, since the bad reference added above would still be in the old ones
  // and could be reported first.
  manifests = config::build_command_manifests();
  // A short member name belongs to its own group: "allow-fly" in "core:app" is reported as
  // "core:app:allow-fly".
  manifests.at("core:app").default_set->members.push_back("allow-fly");
  EXPECT_EQ(config::build_permission_table(manifests).error(),
            "unknown permission core:app:allow-fly");
}

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  // "*" stands for any run of characters, even none, and "?" for exactly one. "*a*a" on "banana"
  // needs a second try: if the second star stops at the first "n", "na" is left over, so it has to
  // stretch to "nan".
  const Case cases[] = {
      {"main", "main", true},  {"main", "mai", false}, {"main", "mainx", false},
      {"main", "MAIN", false}, {"*", "", true},        {"*", "any", true},
      {"m*n", "mn", true},     {"m*n", "main", true},  {"m*n", "mainx", false},
      {"ma?n", "main", true},  {"ma?n", "man", false}, {"*a*a", "banana", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config::LabelPattern::compile(c.pattern)->matches(c.label), c.matches)
        << c.pattern << " ~ " << c.label;
  // Character classes are refused when the pattern is compiled, not taken as literal text.
  EXPECT_FALSE(config::LabelPattern::compile("win[0-9]"));
}

}  // namespace
