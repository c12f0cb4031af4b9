// Choosing and finding the Wildberries base through the dispatcher.
#include <stdexcept>

#include "fixture.h"
#include "json/json.h"
#include "platform/files.h"
#include "wb/wb_files.h"

namespace app {
namespace {

TEST_F(CommandsTest, PickWbShowsTheBaseDialogAndAnswersThePathOrNull) {
  // Two layers of empty mean different things here: an unset outer optional makes the stub throw,
  // while a set FileChoice holding nullopt is an ordinary cancel. The stub captures this variable
  // by reference, so each pass of the loop below decides what the next dialog answers.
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
  // The stub records the dialog before it throws, so the abnormal case counts too and four cases
  // give four dialogs. The assertion also keeps front() from being called on an empty vector.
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
  const std::filesystem::path roaming = dir_.path() / "Roaming";
  // The folder does not exist yet, so the first call has to cope with a missing directory and
  // answer an empty list.
  kvtest::set_variable("APPDATA", platform::utf8_of(roaming));
  kvtest::unset_variable("LOCALAPPDATA");
  EXPECT_EQ(call("discover_wb").value(), "[]");
  const auto b = roaming / "Wildberries" / "b.db";
  const auto a = roaming / "wb_pvz" / "data" / "a.sqlite";
  kvtest::make_wb_base(b);
  kvtest::make_wb_base(a);
  // The answer lists b.db before a.sqlite, so the order does not follow the bare file names.
  EXPECT_EQ(call("discover_wb").value(),
            json::write_compact(json::Array{platform::utf8_of(b), platform::utf8_of(a)}));
  kvtest::unset_variable("APPDATA");
}

}  // namespace
}  // namespace app
