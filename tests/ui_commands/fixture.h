// The dispatcher over a state loaded from a temporary data folder, with the platform fakes.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "config/app_context.h"
#include "main/commands.h"
#include "platform/fake/browsers.h"
#include "platform/fake/launcher.h"
#include "platform/fake/print/fake_spooler.h"
#include "platform/fake/shell.h"
#include "platform/fake/speech.h"
#include "platform/fake/window_tree.h"
#include "support/testing.h"

namespace app {

// Gives each test an application state of its own, loaded from a fresh temporary folder, and sends
// it commands by name and JSON text. SetUp builds the services, then the context, then the
// dispatcher that takes both. Commands and tests share the fakes, so a test can prepare them or
// read their recorded calls through the members here.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = state::load_app_state(dir_.path(), true);
    // A fatal failure in SetUp makes gtest skip the test body, so no test reaches an empty
    // dispatcher_.
    ASSERT_TRUE(loaded) << loaded.error();
    services_ = {.state = *loaded,
                 .shell = &shell_,
                 .browsers = browsers_,
                 .launcher = launcher_,
                 .spooler = spooler_,
                 .speech = speech_,
                 .window_tree = std::make_shared<platform::FakeWindowTree>()};
    auto context = config::build_app_context(config::embedded_ui_assets());
    ASSERT_TRUE(context) << context.error();
    context_.emplace(std::move(*context));
    // Asynchronous commands run on a thread of their own, as on the worker pool.
    dispatcher_.emplace(services_, context_->command_authority,
                        [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  }

  // Turns the callback into a blocking call, whichever thread answers. The callback holds the
  // promise by reference, and a command that never answers would hang the test here.
  platform::CommandResult call(std::string name, std::string args = "{}") {
    std::promise<platform::CommandResult> answered;
    auto answer = answered.get_future();
    dispatcher_->invoke(std::move(name), std::move(args),
                        [&](platform::CommandResult r) { answered.set_value(std::move(r)); });
    return answer.get();
  }

  state::AppState& state() { return *services_.state; }

  state::Settings settings() {
    std::lock_guard lock(state().main_lock);
    return state().shared.settings;
  }

  // A file that cannot be replaced any more: a folder stands in its place.
  void block(const std::string& file) {
    // The file has to go first, since create_directory does not replace one. A file that is
    // already absent is no error.
    std::filesystem::remove(dir_ / file);
    std::filesystem::create_directory(dir_ / file);
  }

  // Declared first, so it is destroyed after the members that work on its path.
  kvtest::TempDir dir_;
  platform::FakeShell shell_;
  std::shared_ptr<platform::FakeBrowsers> browsers_ = std::make_shared<platform::FakeBrowsers>();
  std::shared_ptr<platform::FakeLauncher> launcher_ = std::make_shared<platform::FakeLauncher>();
  std::shared_ptr<platform::fake::FakeSpooler> spooler_ =
      std::make_shared<platform::fake::FakeSpooler>();
  std::shared_ptr<platform::FakeSpeech> speech_ = std::make_shared<platform::FakeSpeech>();
  Services services_;
  std::optional<config::AppContext> context_;
  std::optional<CommandDispatcher> dispatcher_;
};

}  // namespace app
