/*
 * Pins down what build_app_context makes of a table of UI assets: the shell configuration, updater
 * settings, package identity, permission tables and page scripts. The tests of these parts build a
 * new context from the fixture assets and compare it with literal values, source files or the
 * functions that supply the part. The last two tests run the build through
 * build_on_context_thread, which hands a callable to a thread of its own and returns the finished
 * context, or ends the process when the callable returns an error.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstring>

#include "config/version.h"
#include "json/json.h"
#include "support/testing.h"

namespace config {
// Declared by hand, so a name or namespace that differs from the definition shows up at link time.
UiAssetTable fixture_ui_assets();
}

namespace {

config::AppContext context() {
  auto built = config::build_app_context(config::fixture_ui_assets());
  EXPECT_TRUE(built) << built.error();
  return std::move(*built);
}

TEST(AppContext, ShellConfigurationOfTheMainWindow) {
  const config::ShellConfig shell = context().config;
  EXPECT_EQ(shell.product_name, "Кавител");
  EXPECT_EQ(shell.executable_name, "kavitel");
  EXPECT_EQ(shell.version, config::app_version);
  EXPECT_EQ(shell.identifier, "kavitel.desktop");
  EXPECT_TRUE(shell.global_script_api);
  ASSERT_EQ(shell.windows.size(), 1u);
  const config::WindowSpec& main = shell.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Кавител — печать этикеток для ПВЗ");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1040.0, 780.0));
  EXPECT_EQ(main.min_width, 760.0);
  EXPECT_EQ(main.min_height, 620.0);
  // The OR turns true as soon as one of the four is set, so a single check covers the upper limits
  // and the position.
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.decorations && main.shadow && main.focus && main.drag_drop);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.always_on_top ||
               main.always_on_bottom || main.skip_taskbar || main.content_protected ||
               main.zoom_hotkeys || main.incognito || main.javascript_disabled);
#ifdef NDEBUG
  // Checked just where NDEBUG is defined; other builds may have either value.
  EXPECT_FALSE(main.devtools);
#endif
  // This is the policy before serve_ui_request adds the script hashes to script-src for a page.
  EXPECT_EQ(shell.security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'");
}

TEST(AppContext, UpdaterSettingsKeepTheirKeyOrder) {
  const config::ShellConfig shell = context().config;
  ASSERT_EQ(shell.plugin_settings.size(), 1u);
  EXPECT_EQ(shell.plugin_settings.at("updater"),
            config::updater_settings_json(config::updater_settings()));

  // Settings made here give a fixed text whatever endpoint and key the build has. The last two
  // keys of the JSON appear although the test sets neither.
  config::UpdaterSettings settings;
  settings.endpoints = {"https://203.0.113.7/updates/stable.json"};
  settings.pubkey = "a2V5";
  EXPECT_EQ(json::write_compact(config::updater_settings_json(settings)),
            R"({"endpoints":["https://203.0.113.7/updates/stable.json"],"pubkey":"a2V5",)"
            R"("requireSignedVersion":true,"windows":{"installMode":"quiet"}})");
}

TEST(AppContext, BuildSettingsGiveAnHttpsEndpointWithItsKey) {
  const config::UpdaterSettings settings = config::updater_settings();
  // A development build has neither; a release build has both.
  EXPECT_EQ(settings.endpoints.empty(), settings.pubkey.empty());
  // With no endpoints the loop checks nothing; the comparison above still refuses a key that comes
  // without an endpoint.
  for (const std::string& endpoint : settings.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/updates/stable.json")) << endpoint;
  }
}

TEST(AppContext, PackageIdentity) {
  const config::PackageIdentity package = context().package;
  EXPECT_EQ(package.name, "Кавител");
  // SemVer equality leaves out build metadata, so a difference after "+" would not fail here.
  EXPECT_EQ(package.version, config::parse_semver(config::app_version).value());
  EXPECT_TRUE(package.authors.empty());
  EXPECT_EQ(package.description, "Автоматическая печать этикеток для ПВЗ Ozon и Wildberries");
  // size() counts bytes: 35 Cyrillic letters at two bytes each, 15 Latin letters and 7 spaces make
  // 92.
  EXPECT_EQ(package.description.size(), 92u);
  EXPECT_EQ(package.executable_name, "kavitel");
}

TEST(AppContext, CarriesTablesAndPageScripts) {
  const config::AppContext built = context();
  // Compares addresses, not contents: the context must refer to the same rows instead of copying
  // them, and each call of fixture_ui_assets must hand out the same storage.
  EXPECT_EQ(built.assets.asset_rows().data(), config::fixture_ui_assets().asset_rows().data());
  EXPECT_EQ(built.command_authority.manifests().size(), 11u);
  EXPECT_EQ(built.command_authority.table().granted.size(), 92u);
  const std::filesystem::path scripts = std::filesystem::path(KV_SOURCE_DIR) / "config" / "scripts";
  ASSERT_EQ(built.global_scripts.size(), 2u);
  // The order counts as well as the text: bridge.js comes before updater.js.
  EXPECT_EQ(built.global_scripts[0], kvtest::read_file(scripts / "bridge.js"));
  EXPECT_EQ(built.global_scripts[1], kvtest::read_file(scripts / "updater.js"));
}

// Measures the calling thread, so it has to be called from inside the callable under test.
std::size_t stack_size_of_this_thread() {
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
#else
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
#endif
}

// Uses most of the stack, as a deep build would.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
  volatile char block[64 * 1024];
  std::memset(const_cast<char*>(block), 1, sizeof block);
  // Each call holds one 64 KiB block, so 6 MiB takes 96 nested calls. Adding block[1] after the
  // inner call returns keeps this frame alive meanwhile, and the volatile block keeps the compiler
  // from dropping it.
  return bytes <= sizeof block ? block[0] : block[1] + use_stack(bytes - sizeof block);
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // Linux thread names hold 15 characters and a terminating zero. "generated wendl" is exactly 15,
  // the part of a longer name that fits.
  [[maybe_unused]] char name[16] = {};
  // The callable writes to stack and name by reference. Both can be read afterwards, because the
  // call returns the context the callable built and so cannot return before it.
  const config::AppContext built = config::build_on_context_thread([&] {
    stack = stack_size_of_this_thread();
#ifndef _WIN32  // Windows keeps the name whole, as a description the debugger shows
    pthread_getname_np(pthread_self(), name, sizeof name);
#endif
    use_stack(6 * 1024 * 1024);
    return config::build_app_context(config::fixture_ui_assets());
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
#ifndef _WIN32
  EXPECT_STREQ(name, "generated wendl");
#endif
  EXPECT_EQ(built.config.windows.at(0).label, "main");
  EXPECT_EQ(config::create_app_context(config::fixture_ui_assets()).package.name, "Кавител");
}

TEST(ContextThreadDeathTest, FailedBuildEndsTheProcessWithCode101) {
  // The threadsafe style runs the test binary afresh for the child process instead of just
  // forking, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callable returns the error itself, so the test needs no broken configuration. The pattern
  // is matched against stderr: the build's error comes first, then the fixed message.
  EXPECT_EXIT(config::build_on_context_thread([] {
                return std::expected<config::AppContext, std::string>(
                    std::unexpected("invalid semantic version 0.6"));
              }),
              testing::ExitedWithCode(101),
              "invalid semantic version 0.6\nthe generated Wendle `Context` panicked during "
              "creation\n$");
}

}  // namespace
