// Choosing and finding the Wildberries base through the dispatcher.
#include <cstdlib>
#include <stdexcept>

#include "fixture.h"
#include "wb/wb_files.h"

namespace app {
namespace {

TEST_F(CommandsTest, PickWbShowsTheBaseDialogAndAnswersThePathOrNull) {
  std::optional<platform::FileChoice> choice;
  std::vector<platform::FileDialog> shown;
  shell_.answer_dialog = [&](const platform::FileDialog& dialog) {
    shown.push_back(dialog);
    if (!choice) throw std::runtime_error("dialog lost");
    return *choice;
  };
  struct Case {
    const char* name;
    std::optional<platform::FileChoice> choice;
    std::string answer;
  };
  const Case cases[] = {
      {"cancelled", platform::FileChoice(std::nullopt), "null"},
      {"any extension", platform::FileChoice("/home/оператор/wb data/base.txt"),
       R"("/home/оператор/wb data/base.txt")"},
      {"dialog failed", platform::FileChoice(std::unexpected("no display")), "null"},
      {"work ended abnormally", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    choice = c.choice;
    EXPECT_EQ(call("pick_wb").value(), c.answer);
  }
  ASSERT_EQ(shown.size(), 4u);
  const platform::FileDialog& dialog = shown.front();
  EXPECT_EQ(dialog.title, "Выберите локальную базу Wildberries");
  ASSERT_EQ(dialog.filters.size(), 2u);
  EXPECT_EQ(dialog.filters[0].name, "База SQLite");
  EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));
  EXPECT_EQ(dialog.filters[1].name, "Все файлы");
  EXPECT_EQ(dialog.filters[1].extensions, std::vector<std::string>{"*"});
}

TEST_F(CommandsTest, DiscoverWbAnswersTheBasesFound) {
  setenv("APPDATA", (dir_ / "Roaming").c_str(), 1);
  unsetenv("LOCALAPPDATA");
  EXPECT_EQ(call("discover_wb").value(), "[]");
  kvtest::make_wb_base(dir_ / "Roaming" / "Wildberries" / "b.db");
  kvtest::make_wb_base(dir_ / "Roaming" / "wb_pvz" / "data" / "a.sqlite");
  const std::string roaming = (dir_ / "Roaming").string();
  EXPECT_EQ(call("discover_wb").value(),
            "[\"" + roaming + "/Wildberries/b.db\",\"" + roaming + "/wb_pvz/data/a.sqlite\"]");
  unsetenv("APPDATA");
}

}  // namespace
}  // namespace app
