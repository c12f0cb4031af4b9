// Settings changes: what each path keeps, the Wildberries checks, the status line, failed writes
// and overlapping commits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "platform/files.h"
#include "state/state_fixture.h"

namespace {

using kvtest::StateFixture;

// Hands back a copy made under main_lock, so a test can edit it and send it to a commit without
// touching the shared state.
state::Settings current(StateFixture& f) {
  std::lock_guard lock(f.state().main_lock);
  return f.state().shared.settings;
}

std::string wb_status(StateFixture& f) {
  std::lock_guard lock(f.state().main_lock);
  return f.state().shared.wb_status;
}

// Expects a settings.json that parses and reads as settings, since neither result is checked; call
// it only after a write that succeeded.
state::Settings on_disk(StateFixture& f) {
  return *state::read_settings_value(*json::parse(kvtest::read_file(f.dir() / "settings.json")));
}

TEST(CommitSettings, KeepsTheMembersOfOtherCommands) {
  StateFixture f;
  f.set_settings([](state::Settings& s) {
    s.printer = "Label";
    s.ui_scale = 125;
  });
  state::Settings sent = current(f);
  // Five of these members belong to other commands: printer, ui_scale, ui_theme, ozon_assistant
  // and autostart. The commit takes the stored values for them instead of the sent ones, so only
  // the height of the wb profile gets through.
  sent.printer = "Other";
  sent.ui_scale = 150;
  sent.ui_theme = state::UiTheme::dark;
  sent.ozon_assistant.voice_pause_ms = 900;
  sent.autostart = false;
  sent.profiles.wb.height_mm = 25.0;
  ASSERT_TRUE(state::commit_settings(f.state(), sent));

  const state::Settings stored = current(f);
  EXPECT_EQ(stored.printer, "Label");
  EXPECT_EQ(stored.profiles.wb.printer, "Label");
  EXPECT_EQ(stored.ui_scale, 125u);
  EXPECT_EQ(stored.ui_theme, state::UiTheme::light);
  EXPECT_EQ(stored.ozon_assistant.voice_pause_ms, 250u);
  EXPECT_TRUE(stored.autostart);
  EXPECT_EQ(stored.profiles.wb.height_mm, 25.0);
  EXPECT_EQ(on_disk(f), stored);
  // The autostart facility is called once by a successful commit, even though the sent autostart
  // value itself is not stored.
  EXPECT_EQ(f.autostart->calls(), 1);

  // The sent values are still validated as sent.
  sent.ui_scale = 120;
  // The stored scale of 125 would have replaced the sent 120 anyway, yet the commit is refused:
  // the check looks at the sent settings before the members of other commands are put back.
  auto refused = state::commit_settings(f.state(), sent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Выберите масштаб интерфейса от 100% до 200% из списка.");
}

TEST(CommitSettings, AutostartFailureStoresNothingAndCustomFolderSkipsIt) {
  StateFixture f;
  // The fake's text comes back unchanged as the error of the commit, and auto_print stays true in
  // memory because the autostart step has to succeed before anything is stored.
  f.autostart->fail_with("Отказано в доступе. (os error 5)");
  state::Settings sent = current(f);
  sent.auto_print = false;
  auto result = state::commit_settings(f.state(), sent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Отказано в доступе. (os error 5)");
  EXPECT_TRUE(current(f).auto_print);

  // With a custom data folder the commit never reaches autostart. The fake is still set to fail,
  // so success here proves the skip, and the count stays at the one failed call from before.
  f.state().custom_data_dir = true;
  ASSERT_TRUE(state::commit_settings(f.state(), sent));
  EXPECT_FALSE(current(f).auto_print);
  EXPECT_EQ(f.autostart->calls(), 1);
}

TEST(CommitSettings, TestsTheDatabaseOnlyWhenItIsNewOrSwitchedOn) {
  struct Case {
    const char* name;
    std::string db_before;
    bool enabled_before;
    state::WbSource source;
    std::string db;
    bool enabled;
    bool tested;
  };
  // A check runs when the source is the database, the path is not empty, and either the path
  // differs from the stored one or the reading is being switched on. The third row is tested while
  // off because /new.db replaces /wb.db; the last changes the path too, but to an empty one, so
  // there is nothing to test.
  const Case cases[] = {
      {"same path, already on", "/wb.db", true, state::WbSource::database, "/wb.db", true, false},
      {"same path, switched on", "/wb.db", false, state::WbSource::database, "/wb.db", true, true},
      {"new path while off", "/wb.db", false, state::WbSource::database, "/new.db", false, true},
      {"window source never", "", false, state::WbSource::window, "/new.db", true, false},
      {"no path", "/wb.db", false, state::WbSource::database, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    // Writes the starting state directly instead of through a commit, so base_tests is still 0
    // when the commit under test begins.
    f.set_settings([&](state::Settings& s) {
      s.wb_db = c.db_before;
      s.wb_enabled = c.enabled_before;
      s.wb_source = state::WbSource::database;
    });
    state::Settings sent = current(f);
    sent.wb_source = c.source;
    sent.wb_db = c.db;
    sent.wb_enabled = c.enabled;
    ASSERT_TRUE(state::commit_settings(f.state(), sent));
    // base_result is left unset, so the fixture counts the call and reports success; only the
    // number of checks can differ between rows.
    EXPECT_EQ(f.base_tests, c.tested ? 1 : 0);
  }
}

TEST(CommitSettings, DatabaseFailuresRefuseTheCommit) {
  StateFixture f;
  state::Settings sent = current(f);
  sent.wb_enabled = true;
  sent.wb_source = state::WbSource::database;
  // Switching the database source on without a path is refused with a request to choose one,
  // before base_result is set at all.
  auto empty = state::commit_settings(f.state(), sent);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            "Сначала выберите базу Wildberries: «Найти на компьютере» или «Выбрать файл».");

  f.base_result = [](const std::string&) {
    return std::expected<void, std::string>(std::unexpected("Файл базы Wildberries не найден."));
  };
  sent.wb_db = "/missing.db";
  auto missing = state::commit_settings(f.state(), sent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Файл базы Wildberries не найден.");
  EXPECT_FALSE(current(f).wb_enabled);
  // Both refusals happen before the autostart step, so a rejected database leaves no trace outside
  // the program either.
  EXPECT_EQ(f.autostart->calls(), 0);
}

TEST(CommitSettings, StatusLineAndConfiguredFlag) {
  StateFixture f;
  state::Settings sent = current(f);
  sent.profiles.ozon.width_mm = 60.0;
  ASSERT_TRUE(state::commit_settings(f.state(), sent));
  EXPECT_EQ(wb_status(f), "Не подключён");  // nothing of Wildberries changed

  // The source is left at its default here, and the resulting line speaks of checking the WB
  // application rather than a database.
  sent.wb_enabled = true;
  ASSERT_TRUE(state::commit_settings(f.state(), sent));
  EXPECT_EQ(wb_status(f), "Включена · проверяем приложение WB…");
  EXPECT_TRUE(current(f).wb_configured);

  // Pausing replaces only the part after "Включена · ". The second toggle brings back the checking
  // text, not whatever the line said at some earlier moment.
  state::toggle_auto_print(f.state());
  EXPECT_EQ(wb_status(f), "Включена · общая автопечать на паузе");
  EXPECT_FALSE(current(f).auto_print);
  state::toggle_auto_print(f.state());
  EXPECT_EQ(wb_status(f), "Включена · проверяем приложение WB…");

  sent = current(f);
  sent.wb_enabled = false;
  sent.wb_db = "";
  ASSERT_TRUE(state::commit_settings(f.state(), sent));
  EXPECT_EQ(wb_status(f), "Автопечать WB выключена");
  // wb_configured stays set once Wildberries has been switched on: turning it off again does not
  // clear it.
  EXPECT_TRUE(current(f).wb_configured);
}

TEST(SettingsChanges, FailedWriteLeavesEverythingAsItWas) {
  StateFixture f;
  const state::Settings before = current(f);
  // From here on every write of settings.json fails, while the settings in memory are still the
  // ones loaded at the start.
  f.block_file("settings.json");

  state::Settings sent = before;
  sent.auto_print = false;
  state::OzonAssistant assistant;
  assistant.voice_pause_ms = 1500;
  // Each names the file in Russian before the system's own text.
  const std::string sentence =
      "Не удалось сохранить настройки в " + platform::utf8_of(f.dir() / "settings.json") + ": ";
  // All five calls run while the braced list is being built, before the first pass of the loop, so
  // each meets the blocked file no matter how the others are judged. They must share one result
  // type for the list to be deduced.
  for (const auto& failure :
       {state::commit_settings(f.state(), sent),
        state::select_printer(f.state(), "", [] { return std::vector<std::string>{}; }),
        state::apply_settings_update(f.state(), assistant),
        state::set_ui_theme(f.state(), state::UiTheme::dark),
        state::set_ui_scale(f.state(), 150)}) {
    ASSERT_FALSE(failure);
    EXPECT_TRUE(failure.error().starts_with(sentence)) << failure.error();
    EXPECT_THAT(failure.error(), testing::EndsWith(")"));
  }
  // Checked after all five failures: a path that changed memory first and did not restore it would
  // show up here.
  EXPECT_EQ(current(f), before);

  // The toggle has no result that the test could examine; its failure is reported through
  // bridge_error, and auto_print remains true.
  state::toggle_auto_print(f.state());
  EXPECT_TRUE(current(f).auto_print);
  // Taken only after the last use of current, which locks main_lock itself.
  std::lock_guard lock(f.state().main_lock);
  EXPECT_TRUE(f.state().shared.bridge_error.starts_with(sentence));
}

TEST(SelectPrinter, ChecksTheNameAgainstTheList) {
  StateFixture f;
  const state::PrinterList list = [] { return std::vector<std::string>{"Label", "Office"}; };
  // Names are compared exactly: "label" does not match "Label".
  auto wrong_case = state::select_printer(f.state(), "label", list);
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), "Этот принтер не найден в Windows. Обновите список.");
  EXPECT_EQ(state::select_printer(f.state(), std::string(513, 'a'), list).error(),
            "Некорректное имя принтера.");
  // The explicit length of 3 keeps the zero character and the "b" in the string; built from the
  // literal alone it would end after "a". Such a name gets the malformed-name error, not the one
  // for a printer missing from the list.
  EXPECT_EQ(state::select_printer(f.state(), std::string("a\0b", 3), list).error(),
            "Некорректное имя принтера.");
  const state::PrinterList broken = [] {
    return std::expected<std::vector<std::string>, std::string>(std::unexpected("Нет спулера."));
  };
  EXPECT_EQ(state::select_printer(f.state(), "Label", broken).error(), "Нет спулера.");

  ASSERT_TRUE(state::select_printer(f.state(), "Label", list));
  // The choice is copied into the profiles as well, and choosing no printer below empties them
  // again.
  EXPECT_EQ(current(f).profiles.ozon_shelf.printer, "Label");
  ASSERT_TRUE(state::select_printer(f.state(), "", broken));  // no printer: the list is not read
  const state::Settings stored = current(f);
  EXPECT_EQ(stored.printer, "");
  EXPECT_EQ(stored.profiles.wb.printer, "");
  EXPECT_EQ(on_disk(f), stored);
}

TEST(ApplySettingsUpdate, ChangesOnlyTheAssistant) {
  StateFixture f;
  const state::Settings before = current(f);
  state::OzonAssistant assistant;
  // 99 lies just below the lower limit of 100; the 1500 used further down is the upper limit
  // itself and is accepted.
  assistant.voice_pause_ms = 99;
  EXPECT_EQ(state::apply_settings_update(f.state(), assistant).error(),
            "Пауза озвучивания: от 100 до 1500 мс.");
  EXPECT_EQ(current(f), before);

  assistant.voice_pause_ms = 1500;
  assistant.auto_tare = false;
  ASSERT_TRUE(state::apply_settings_update(f.state(), assistant));
  // Comparing whole settings, with just the assistant replaced, catches a change to any other
  // member that takes part in the comparison.
  state::Settings expected = before;
  expected.ozon_assistant = assistant;
  EXPECT_EQ(current(f), expected);
  EXPECT_EQ(on_disk(f), expected);
}

// A slow database check in one commit must not let the tray's pause item, used meanwhile, be
// undone by it, nor undo it.
TEST(CommitSettings, OverlappingCommitsKeepEachOthersChanges) {
  StateFixture f;
  // Opened from inside the database check, so the pause begins only once the commit is under way.
  // It allows a single count_down, so the check must run exactly once; it does run with
  // Wildberries off because /wb.db is a new path.
  std::latch checking(1);
  f.base_result = [&](const std::string&) {
    checking.count_down();
    // Keeps the check open long enough for the toggle to be called in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::expected<void, std::string>();
  };
  // This copy still says auto_print is true. If the toggle stored its pause during the check and
  // the commit then wrote this copy over it, the pause would be lost; a toggle that wrote back
  // settings read before the commit would lose the width and the path instead.
  state::Settings sent = current(f);
  sent.wb_source = state::WbSource::database;
  sent.wb_db = "/wb.db";
  sent.profiles.ozon.width_mm = 70.0;

  std::thread save([&] { EXPECT_TRUE(state::commit_settings(f.state(), sent)); });
  checking.wait();
  std::thread pause([&] { state::toggle_auto_print(f.state()); });
  save.join();
  pause.join();

  const state::Settings stored = current(f);
  EXPECT_EQ(stored.profiles.ozon.width_mm, 70.0);
  EXPECT_EQ(stored.wb_db, "/wb.db");
  EXPECT_FALSE(stored.auto_print);
  EXPECT_EQ(on_disk(f), stored);
}

}  // namespace
