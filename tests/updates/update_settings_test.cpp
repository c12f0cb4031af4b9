// The update preference file and the update view.
#include <gtest/gtest.h>

#include "support/testing.h"
#include "updates/update_settings.h"

namespace {

using kvtest::TempDir;
using kvtest::write_file;

// A folder without the file gives the defaults; after that each text is either read or refused as
// a whole, never replaced by a default.
TEST(LoadUpdateSettings, Preference) {
  TempDir dir;
  auto missing = updates::load_update_settings(dir.path());
  ASSERT_TRUE(missing);
  const updates::UpdateView view = updates::get_update_view(**missing);
  EXPECT_TRUE(view.automatic);
  EXPECT_EQ(view.state, "idle");
  EXPECT_EQ(view.message, "Проверка при запуске и каждый час");
  EXPECT_EQ(view.progress, 0u);
  EXPECT_EQ(view.checked_at, 0);
  // Loading only reads: the default is not written back.
  EXPECT_FALSE(std::filesystem::exists(dir / "update-settings.json"));

  // Every refusal gives this same text with the file's full path, whatever was wrong with the
  // content.
  const std::string message = "Не удалось прочитать " + (dir / "update-settings.json").string() +
                              ". Сохраните файл для восстановления.";
  struct Case {
    std::string text;
    std::optional<bool> automatic;  // none: refused
  };
  // A missing key means true and an unknown key is ignored, but a string "false", a repeated key,
  // an unclosed object and an array are each refused.
  const Case cases[] = {
      {"{}", true},
      {"{\"automatic\": false, \"channel\": 1}", false},
      {"{\"automatic\": \"false\"}", std::nullopt},
      {"{\"automatic\": true, \"automatic\": false}", std::nullopt},
      {"{\"automatic\": true", std::nullopt},
      {"[false]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir / "update-settings.json", c.text);
    auto updater = updates::load_update_settings(dir.path());
    if (c.automatic) {
      ASSERT_TRUE(updater) << updater.error();
      EXPECT_EQ((*updater)->view.automatic, *c.automatic);
    } else {
      ASSERT_FALSE(updater);
      EXPECT_EQ(updater.error(), message);
    }
  }
}

TEST(SetAutoUpdates, WritesThePreferenceThenChangesTheView) {
  TempDir dir;
  // Dereferenced unchecked, relying on the empty folder loading successfully, as the test above
  // asserts.
  auto updater = std::move(*updates::load_update_settings(dir.path()));
  auto view = updates::set_auto_updates(*updater, false);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->automatic);
  // The exact bytes are compared, so a change of indentation or a trailing newline fails here.
  EXPECT_EQ(kvtest::read_file(dir / "update-settings.json"), "{\n  \"automatic\": false\n}");

  std::filesystem::remove(dir / "update-settings.json");
  // A non-empty folder now stands under the file's name, which makes the next write fail.
  write_file(dir / "update-settings.json" / "keep", "");
  EXPECT_FALSE(updates::set_auto_updates(*updater, true));
  // Still false after asking for true: the view follows the file and changes only once the write
  // has succeeded.
  EXPECT_FALSE(updates::get_update_view(*updater).automatic);

  updates::set_update_status(*updater, "checking", "Проверяем обновления…");
  // With false the writer puts everything on one line, as the expected text shows; the order of
  // the members is part of the comparison.
  json::Writer out(false);
  updates::write_update_view(out, updates::get_update_view(*updater));
  EXPECT_EQ(out.text(),
            "{\"automatic\":false,\"state\":\"checking\",\"version\":\"\",\"notes\":\"\","
            "\"progress\":0,\"checked_at\":0,\"message\":\"Проверяем обновления…\"}");
}

}  // namespace
