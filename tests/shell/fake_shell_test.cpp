// The fake shell answers the way the real one does, so tests of its users can trust it.
#include "platform/fake/shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::CommandReply;
using platform::FakeShell;

TEST(FakeShell, InvokeWaitsForRepliesFromAnyThreadAndFailsDroppedOnes) {
  FakeShell shell;
  std::vector<std::thread> workers;
  platform::ShellOptions options;
  // "dropped" matches no branch, so its reply is destroyed unanswered when the handler returns.
  // That is what invoke reports as an error.
  options.on_command = [&](std::string name, std::string args, CommandReply reply) {
    std::string_view command = name;
    if (command == "echo") reply(args);
    // The reply is copied into the thread, as it has to outlive this call of the handler.
    if (command == "pool") workers.emplace_back([reply] { reply("1"); });
    if (command == "posted") shell.post_to_main([reply] { reply("2"); });
  };
  ASSERT_TRUE(shell.run(options));
  EXPECT_EQ(shell.invoke("echo", "{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(shell.invoke("pool"), "1");
  // The answer sits in a task posted to the main thread, and invoke must see it run without help
  // from the test.
  EXPECT_EQ(shell.invoke("posted"), "2");
  EXPECT_EQ(shell.invoke("dropped"), std::unexpected("Команда завершилась без ответа."));
  for (auto& worker : workers) worker.join();
}

TEST(FakeShell, RecordsRequestsAndFailsThoseItIsTold) {
  FakeShell shell;
  shell.failing = {"focus_window"};
  platform::ShellOptions options;
  options.setup = [&]() -> std::expected<void, std::string> {
    EXPECT_TRUE(shell.set_zoom(1.25));
    EXPECT_TRUE(shell.show_window());
    EXPECT_EQ(shell.focus_window(), std::unexpected("focus_window failed"));
    shell.request_exit(0);
    return {};
  };
  // The code given to request_exit during setup becomes the result of run.
  EXPECT_EQ(shell.run(options), 0);
  // The call told to fail returns an error and is left out of the record.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"run", "set_zoom 1.25", "show_window", "request_exit 0"}));
  EXPECT_TRUE(shell.window_visible);
}

}  // namespace
