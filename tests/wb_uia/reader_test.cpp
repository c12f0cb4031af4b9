// Readings of fixture window trees: each state, its sentence and process, the limits, the
// failures, and that a reading releases every element it obtained.
#include <gtest/gtest.h>

#include <thread>

#include "wb_uia/fixture_tree.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

using platform::FakeNode;
using platform::FakeWindowTree;

const std::string kClass = "FLUTTER_RUNNER_WIN32_WINDOW";

// A window of the class the reader looks for. It has no image name of its own: the test must also
// put the pid into the tree's processes for it to pass as the application.
FakeNode window(std::uint32_t pid, std::vector<FakeNode> children = {}) {
  return {.type = "window", .window_class = kClass, .pid = pid, .children = std::move(children)};
}

FakeNode node(std::string type, std::string name, bool offscreen = false) {
  return {.type = std::move(type), .name = std::move(name), .offscreen = offscreen};
}

// What one reading returned and what it left in the tree, copied out before the session is
// released.
struct Read {
  std::expected<WbProbeResult, std::string> result;
  std::vector<std::string> watch_calls;
  int live_elements = 0;  // after the reading, the session still open
};

// Opens a session, reads once and closes it. An empty pid means the search by class and
// executable; a given pid restricts the reading to that process.
Read read_once(std::shared_ptr<FakeWindowTree> tree, std::optional<std::uint32_t> pid = {}) {
  auto session = create_uia(tree);
  EXPECT_TRUE(session);
  Read read{read_wb_window(*session, pid), {}, 0};
  // Both copies must be taken before the release, which appends "remove" calls to the list and
  // drops the reference the session still holds.
  read.watch_calls = tree->watch_calls;
  read.live_elements = tree->live_elements;
  release_uia_session(*session);
  // Checked here so that every test using this helper also proves that the session gives
  // everything back.
  EXPECT_EQ(tree->live_elements, 0);
  EXPECT_EQ(tree->open_sessions, 0);
  return read;
}

WbProbeResult result(std::string state, std::string message, std::uint32_t pid,
                     std::optional<WbCard> card = {}) {
  return {std::move(state), std::move(message), pid, std::move(card)};
}

// Process id 0 means that no single window was settled on; the table below relies on this to
// decide whether watches are expected.
const WbProbeResult kMissing = result("missing", "Откройте приложение WB на этом компьютере", 0);
const WbProbeResult kCard =
    result("card", "Карточка приёмки распознана", 41, WbCard{"0042", "4601234567890"});
const WbProbeResult kWaiting =
    result("waiting", "WB найден · откройте приёмку и отсканируйте товар", 41);

// Each case changes one thing in the same fixture, where windows[1] is the application's window,
// of process 41. The image name must match as a whole and without regard to case: "WB_PVZ.EXE"
// passes, while "wb_pvz.exe.old" and "my_wb_pvz.exe" do not, so neither a prefix nor a suffix is
// enough.
TEST(ReadWbWindow, FindsTheOneWindowByClassAndExecutable) {
  struct Case {
    std::string name;
    std::function<void(FakeWindowTree&)> change;
    WbProbeResult expected;
  };
  const std::vector<Case> cases = {
      {"the card, past an off-screen card group", [](FakeWindowTree&) {}, kCard},
      {"upper-case image name", [](FakeWindowTree& t) { t.processes[41] = "WB_PVZ.EXE"; }, kCard},
      {"longer extension", [](FakeWindowTree& t) { t.processes[41] = "wb_pvz.exe.old"; }, kMissing},
      {"longer name", [](FakeWindowTree& t) { t.processes[41] = "my_wb_pvz.exe"; }, kMissing},
      {"process gone", [](FakeWindowTree& t) { t.processes.erase(41); }, kMissing},
      {"image unreadable",
       [](FakeWindowTree& t) {
         t.processes[41] = std::unexpected(platform::ImageNameFailure::cannot_read);
       },
       kMissing},
      {"two windows of the application",
       [](FakeWindowTree& t) {
         // The second window needs both the right class and the right image name to count. Two
         // matches give no process id, so neither window is watched.
         t.windows.push_back(window(42));
         t.processes[42] = "wb_pvz.exe";
       },
       result("ambiguous", "Найдено несколько окон WB. Оставьте одно рабочее окно", 0)},
      {"minimised", [](FakeWindowTree& t) { t.windows[1].offscreen = true; },
       result("hidden", "Разверните окно WB для чтения карточки", 41)},
      {"no visible card", [](FakeWindowTree& t) { t.windows[1].children.pop_back(); }, kWaiting},
  };
  for (const Case& c : cases) {
    // Loaded anew for each case, so that one change cannot leak into the next.
    auto tree = kvtest::load_window_tree("card");
    c.change(*tree);
    const Read read = read_once(tree);
    ASSERT_TRUE(read.result) << c.name << ": " << read.result.error();
    EXPECT_EQ(*read.result, c.expected) << c.name;
    // The one window is watched, hidden or not, and only its reference is still held.
    const bool one = c.expected.pid != 0;
    // The fake logs each call with the process id, so this fixes the order too: structure before
    // property.
    const std::vector<std::string> watched = {"add structure 41", "add property 41"};
    EXPECT_EQ(read.watch_calls, one ? watched : std::vector<std::string>()) << c.name;
    EXPECT_EQ(read.live_elements, one ? 1 : 0) << c.name;
  }
}

TEST(ReadWbWindow, LooksAtTheFirstFortyWindowsOnly) {
  // Process ids equal positions here, so pid 40 is the last window looked at and pid 41 the first
  // one passed over.
  for (const std::uint32_t wb_position : {40u, 41u}) {
    auto tree = std::make_shared<FakeWindowTree>();
    for (std::uint32_t pid = 1; pid <= 41; ++pid) {
      tree->windows.push_back(window(pid));
      // All 41 windows have the right class; only the image name tells the wanted one apart, so
      // the reader cannot skip the others early by class.
      tree->processes[pid] = pid == wb_position ? "wb_pvz.exe" : "other.exe";
    }
    const Read read = read_once(tree);
    // The window has no children, so finding it gives "waiting" rather than "card".
    EXPECT_EQ(read.result->state, wb_position == 40 ? "waiting" : "missing");
  }
}

TEST(ReadWbWindow, WithAProcessIdTakesAnyWindowOfThatProcess) {
  auto tree = std::make_shared<FakeWindowTree>();
  // Neither the class nor the image name would match: the class is "Other" and process 77 has no
  // entry in the process map.
  tree->windows.push_back({.type = "window", .window_class = "Other", .pid = 77});
  EXPECT_EQ(read_once(tree, 77).result.value(),
            result("waiting", "WB найден · откройте приёмку и отсканируйте товар", 77));
  // The same tree without the pid falls back to the class and executable, and finds nothing.
  EXPECT_EQ(read_once(tree).result.value(), kMissing);
}

// Tests both limits at their edges: 1000 groups pass and 1001 are refused, 80 texts in a card pass
// and 81 are refused.
TEST(ReadWbWindow, RefusesTreesAndCardsPastTheirLimits) {
  struct Case {
    std::size_t groups;
    std::size_t texts;                                // of the card, all but 5 off screen
    std::expected<std::string, std::string> outcome;  // the state, or the sentence
  };
  const Case cases[] = {
      {1000, 5, "card"},
      {1001, 5, std::unexpected("Слишком большое дерево окна WB. Печать приостановлена.")},
      {10, 80, "card"},
      {10, 81, std::unexpected("Слишком много полей в карточке WB.")},
  };
  for (const Case& c : cases) {
    FakeNode card = node("group", "Ячейка\n7");
    for (std::size_t i = 0; i < c.texts; ++i) {
      // The first text is the barcode, and texts from the sixth on are off screen. With 81 texts
      // only 5 are visible, yet the card is refused, so off-screen texts count towards the limit.
      card.children.push_back(node("text", i == 0 ? "46012345" : "x", i >= 5));
    }
    FakeNode wb = window(41, {card});
    // Starts at 1 because the card is itself a group: with groups = 1000 the loop adds 999 more.
    for (std::size_t i = 1; i < c.groups; ++i) wb.children.push_back(node("group", "g"));
    auto tree = std::make_shared<FakeWindowTree>();
    tree->windows.push_back(std::move(wb));
    tree->processes[41] = "wb_pvz.exe";
    const Read read = read_once(tree);
    if (c.outcome) {
      ASSERT_TRUE(read.result) << read.result.error();
      EXPECT_EQ(read.result->state, *c.outcome) << c.groups << " " << c.texts;
    } else {
      EXPECT_EQ(read.result, std::unexpected(c.outcome.error()));
    }
    // A refusal does not drop the window: the session still holds its one reference, just as after
    // a successful reading.
    EXPECT_EQ(read.live_elements, 1);
  }
}

// The sentence carries the description and the code in brackets, or the code alone when the
// description is empty. The count of live elements shows how far the reading got: 1 when the
// window was already held, 0 when the call failed before that.
TEST(ReadWbWindow, AFailedCallEndsTheReadingWithItsDescriptionAndCode) {
  struct Case {
    std::function<void(FakeWindowTree&)> fail;
    std::string sentence;
    int live_elements;
  };
  const Case cases[] = {
      {[](FakeWindowTree& t) {
         // The trailing ideographic space and line break must be trimmed, or they would stand
         // between the description and the code.
         t.windows[1].children[2].children[0].failures["name"] = {0x80040201,
                                                                  "Элемент недоступен.\u3000\r\n"};
       },
       "Не удалось прочитать окно WB: Элемент недоступен. (0x80040201)", 1},
      {[](FakeWindowTree& t) {
         t.windows[1].failures["offscreen"] = {0x80004005, ""};
       },
       "Не удалось прочитать окно WB: 0x80004005", 1},
      {[](FakeWindowTree& t) {
         // A failure with code 0 is still a failure, and is written with all eight digits.
         t.failures["top_windows"] = {0, ""};
       },
       "Не удалось прочитать окно WB: 0x00000000", 0},
      {[](FakeWindowTree& t) {
         // This is windows[0], not the application's window: a failed call on any window examined
         // during the search ends the reading instead of skipping that window.
         t.windows[0].failures["process_id"] = {0x80070005, "Отказано в доступе."};
       },
       "Не удалось прочитать окно WB: Отказано в доступе. (0x80070005)", 0},
      {[](FakeWindowTree& t) {
         t.failures["element"] = {0, ""};
       },
       "Не удалось прочитать окно WB: 0x00000000", 0},
  };
  for (const Case& c : cases) {
    auto tree = kvtest::load_window_tree("card");
    c.fail(*tree);
    const Read read = read_once(tree);
    EXPECT_EQ(read.result, std::unexpected(c.sentence));
    EXPECT_EQ(read.live_elements, c.live_elements) << c.sentence;
  }
}

TEST(WindowWatch, FollowsTheProcessAndEndsWithTheSession) {
  auto tree = kvtest::load_window_tree("card");
  auto session = create_uia(tree);
  ASSERT_TRUE(session);
  ASSERT_TRUE(read_wb_window(*session, {}));
  // The same process keeps its watch, even through another of its windows.
  tree->windows[1].children.clear();
  ASSERT_TRUE(read_wb_window(*session, {}));
  EXPECT_EQ(tree->watch_calls, (std::vector<std::string>{"add structure 41", "add property 41"}));
  // The application restarted: the old watches go, structure first, before the new come.
  tree->windows[1].pid = 43;
  // The new process needs its image name, or its window would not be recognised and the reading
  // would give "missing".
  tree->processes[43] = "wb_pvz.exe";
  tree->processes.erase(41);
  ASSERT_TRUE(read_wb_window(*session, {}));
  release_uia_session(*session);
  // The release removes the last watches in the same order as a change of process does, structure
  // first.
  EXPECT_EQ(tree->watch_calls,
            (std::vector<std::string>{"add structure 41", "add property 41", "remove structure 41",
                                      "remove property 41", "add structure 43", "add property 43",
                                      "remove structure 43", "remove property 43"}));
  EXPECT_EQ(tree->live_elements, 0);
}

TEST(ChangeSignal, ABurstOfChangesWakesTheWatcherOnce) {
  auto tree = kvtest::load_window_tree("card");
  auto session = create_uia(tree);
  // The reading is what registers the watches; before it, a notification has no handler to reach.
  ASSERT_TRUE(read_wb_window(*session, {}));
  for (int i = 0; i < 50; ++i) tree->notify();
  // The first wait returns at once and clears the flag: nothing is left for the second.
  EXPECT_TRUE(session->signal->wait(std::chrono::hours(1)));
  // A zero time-out only polls the flag, so a leftover notification would show up here without
  // slowing the test.
  EXPECT_FALSE(session->signal->wait(std::chrono::milliseconds(0)));
  // A change from another thread cuts a long wait short.
  std::jthread changer([&] { tree->notify(); });
  // Whether the notification comes before or during the wait makes no difference, because the flag
  // stays set until a wait clears it.
  EXPECT_TRUE(session->signal->wait(std::chrono::hours(1)));
  // Joined before the release, so that the other thread cannot still be inside notify() while the
  // handlers are being removed.
  changer.join();
  release_uia_session(*session);
  tree->notify();  // after the release no handler is left to call
}

}  // namespace
}  // namespace wb_uia
