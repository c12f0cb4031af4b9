// The Wildberries window commands through the dispatcher, the window read from fixture trees.
#include "fixture.h"
#include "wb_uia/fixture_tree.h"

namespace app {
namespace {

using WbWindowCommands = CommandsTest;

// A Wildberries window whose only card holds `texts` texts, past `groups` - 1 other groups.
std::shared_ptr<platform::FakeWindowTree> large_window(std::size_t groups, std::size_t texts) {
  // The line break in the name is part of the card's text, as the cell number stands on its own
  // line.
  platform::FakeNode card{.type = "group", .name = "Ячейка\n1"};
  card.children.assign(texts, platform::FakeNode{.type = "text", .name = "46012345"});
  platform::FakeNode window{.type = "window",
                            .window_class = "FLUTTER_RUNNER_WIN32_WINDOW",
                            .pid = 41,
                            .children = {card}};
  // The vector already holds the card, and resize keeps it at index 0 while appending copies of
  // the plain group. With `groups` 1 nothing is added; with 0 the card itself would be dropped.
  window.children.resize(groups, platform::FakeNode{.type = "group", .name = "g"});
  auto tree = std::make_shared<platform::FakeWindowTree>();
  tree->windows.push_back(std::move(window));
  // The key has to equal the window's pid, 41, to tie the window to its process name.
  tree->processes[41] = "wb_pvz.exe";
  return tree;
}

TEST_F(WbWindowCommands, ProbeAnswersTheReadingOrItsSentence) {
  EXPECT_EQ(call("wb_probe").value(),
            R"({"state":"missing","message":"Откройте приложение WB на этом компьютере",)"
            R"("pid":0,"card":null})");
  services_.window_tree = kvtest::load_window_tree("card");
  EXPECT_EQ(call("wb_probe").value(),
            R"({"state":"card","message":"Карточка приёмки распознана","pid":41,)"
            R"("card":{"cell":"0042","barcode":"4601234567890"}})");
  // The two large trees each break one bound. The first has 1001 groups but a single text in its
  // card; the second has a single group, the card, with 81 texts. That is why the two errors
  // differ.
  services_.window_tree = large_window(1001, 1);
  EXPECT_EQ(call("wb_probe").error(), "Слишком большое дерево окна WB. Печать приостановлена.");
  services_.window_tree = large_window(1, 81);
  EXPECT_EQ(call("wb_probe").error(), "Слишком много полей в карточке WB.");
  // The probe reads and prints nothing of its own.
  std::lock_guard lock(state().main_lock);
  // The lock is taken after the last command, so no call above runs while this thread holds it.
  EXPECT_TRUE(state().shared.jobs.empty());
  EXPECT_EQ(state().shared.wb_status, "Не подключён");
}

TEST_F(WbWindowCommands, DemoCanOnlyBeStopped) {
  {
    std::lock_guard lock(state().offline_check.lock);
    // A child pid of 77 is enough to make the check count as running. The inner scope gives the
    // lock back before the commands are called.
    state().offline_check.child_pid = 77;
  }
  EXPECT_EQ(call("wb_demo", R"({"enabled": true})").error(), "Стенд доступен в тестовой сборке.");
  // The refused start leaves the running check alone; the later call with false is what ends it.
  EXPECT_TRUE(state::offline_check_running(state()));
  EXPECT_EQ(call("wb_demo", R"({"enabled": false})").value(), "null");
  EXPECT_FALSE(state::offline_check_running(state()));
  // Stopping again with nothing running is still a success.
  EXPECT_EQ(call("wb_demo", R"({"enabled": false})").value(), "null");
  // A missing key is an error and is not read as false, which would have stopped a check.
  EXPECT_EQ(call("wb_demo", "{}").error(),
            "Неверный аргумент `enabled` команды `wb_demo`: ключ не передан");
}

}  // namespace
}  // namespace app
