// The shelf assistant's settings and state files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "polka/shelf.h"
#include "support/testing.h"

namespace {

using kvtest::read_file;
using kvtest::TempDir;
using kvtest::write_file;

const char kPoll[] = "Выберите проверку раз в 30 секунд, минуту или две минуты.";

std::string unreadable(const std::filesystem::path& path) {
  return "Не удалось прочитать " + path.string() + ". Сохраните файл для восстановления.";
}

// The browser differs from the one in a plain `Config`, which is chrome, so a test can tell the
// defaults passed to the loader from the built-in ones.
polka::Config edge_defaults() {
  polka::Config config;
  config.browser = polka::Browser::edge;
  return config;
}

// Loading creates nothing: the files appear with the first save.
TEST(LoadPolkaSettings, MissingFilesGiveDefaultsAndStayMissing) {
  TempDir dir;
  auto shelf = polka::load_polka_settings(dir.path(), edge_defaults());
  ASSERT_TRUE(shelf) << shelf.error();
  EXPECT_EQ((*shelf)->config, edge_defaults());
  EXPECT_EQ((*shelf)->saved, polka::Saved{});
  EXPECT_FALSE(std::filesystem::exists(dir / "polka-settings.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "polka-state.json"));
}

TEST(LoadPolkaSettings, SettingsFile) {
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  // Declared before the cases because their expected errors contain its path.
  TempDir dir;
  // 45 is a proper number but not one of the offered periods, so it gets the sentence about the
  // choice. A negative, fractional or quoted number does not read at all and gives the general
  // error, as do unknown names, wrong case, repeated fields and a byte order mark. An empty file
  // is an error too, though an absent one gives defaults.
  const Case cases[] = {
      {"{\"enabled\": false}", ""},
      {"{\"poll_seconds\": 120, \"voice_source\": \"windows\", \"browser\": \"yandex\"}\n", ""},
      {"{\"poll_seconds\": 45}", kPoll},
      {"{\"poll_seconds\": -30}", unreadable(dir / "polka-settings.json")},
      {"{\"poll_seconds\": 30.0}", unreadable(dir / "polka-settings.json")},
      {"{\"poll_seconds\": \"30\"}", unreadable(dir / "polka-settings.json")},
      {"{\"pollSeconds\": 30}", unreadable(dir / "polka-settings.json")},
      {"{\"voice_source\": \"Ozon\"}", unreadable(dir / "polka-settings.json")},
      {"{\"browser\": \"firefox\"}", unreadable(dir / "polka-settings.json")},
      {"{\"browser\": {\"chrome\": null}}", unreadable(dir / "polka-settings.json")},
      {"{\"enabled\": true, \"enabled\": false}", unreadable(dir / "polka-settings.json")},
      {"", unreadable(dir / "polka-settings.json")},
      {"\xEF\xBB\xBF{}", unreadable(dir / "polka-settings.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir / "polka-settings.json", c.text);
    auto shelf = polka::load_polka_settings(dir.path(), edge_defaults());
    if (c.error.empty()) {
      EXPECT_TRUE(shelf) << shelf.error();
    } else {
      ASSERT_FALSE(shelf);
      EXPECT_EQ(shelf.error(), c.error);
    }
  }
  // A field the file leaves out comes from the defaults passed in, so the browser stays edge while
  // `enabled` takes the file's value.
  write_file(dir / "polka-settings.json", "{\"enabled\": false}");
  polka::Config expected = edge_defaults();
  expected.enabled = false;
  EXPECT_EQ((*polka::load_polka_settings(dir.path(), edge_defaults()))->config, expected);
}

TEST(SavePolkaConfig, WritesTheFileAndEmptiesTheQueueWhenTheVoiceChanges) {
  struct Case {
    const char* name;
    std::function<void(polka::Config&)> change;
    bool queue_kept;
  };
  // Turning off the voice or the watch, or changing the voice source, makes the queued messages
  // pointless, so the queue is emptied. The period and the browser do not touch it.
  const Case cases[] = {
      {"voice off", [](polka::Config& c) { c.voice = false; }, false},
      {"watch off", [](polka::Config& c) { c.enabled = false; }, false},
      {"windows voice", [](polka::Config& c) { c.voice_source = polka::VoiceSource::windows; },
       false},
      {"period only", [](polka::Config& c) { c.poll_seconds = 60; }, true},
      {"browser only", [](polka::Config& c) { c.browser = polka::Browser::yandex; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto shelf = std::move(*polka::load_polka_settings(dir.path(), polka::Config{}));
    shelf->voice_queue.push_back({"id", "t", "m", "s", 1, false, 2, false});
    // Equal to the shelf's present settings, since no file was there to load, so each case differs
    // from them in one field.
    polka::Config next;
    c.change(next);
    ASSERT_TRUE(polka::save_polka_config(*shelf, next));
    EXPECT_EQ(shelf->config, next);
    EXPECT_EQ(shelf->voice_queue.size(), c.queue_kept ? 1u : 0u);
    // Reloaded with other defaults on purpose: if the browser were missing from the file, edge
    // would appear here instead of the saved value.
    auto reloaded = polka::load_polka_settings(dir.path(), edge_defaults());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ((*reloaded)->config, next);
  }
}

TEST(SavePolkaConfig, LayoutAndRefusals) {
  TempDir dir;
  auto shelf = std::move(*polka::load_polka_settings(dir.path(), polka::Config{}));
  ASSERT_TRUE(polka::save_polka_config(*shelf, polka::Config{}));
  // The exact layout: two spaces of indent, each setting written even at its default, and no line
  // end after the last brace.
  EXPECT_EQ(read_file(dir / "polka-settings.json"),
            "{\n  \"enabled\": true,\n  \"voice\": true,\n  \"voice_source\": \"ozon\",\n"
            "  \"poll_seconds\": 30,\n  \"browser\": \"chrome\",\n  \"launch_browser\": true\n}");
  polka::Config odd;
  odd.poll_seconds = 90;
  EXPECT_EQ(polka::save_polka_config(*shelf, odd).error(), kPoll);

  std::filesystem::remove(dir / "polka-settings.json");
  // A file inside a folder with the settings file's name: the settings can no longer be written
  // there.
  write_file(dir / "polka-settings.json" / "keep", "");
  odd.poll_seconds = 60;
  EXPECT_FALSE(polka::save_polka_config(*shelf, odd));
  // Settings that could not be saved are not taken into memory either: the period stays at 30, not
  // 60. Shelf readings behave the other way and keep the change.
  EXPECT_EQ(shelf->config, polka::Config{});
}

TEST(ReadPolkaState, RecordsAndTheirRules) {
  TempDir dir;
  const auto path = dir / "polka-state.json";
  // The extra member shows that unknown fields of an item are passed over.
  const std::string item = R"({"id": "1", "status": "s", "name": "n", "shelf": "", "extra": [1]})";
  // Leaves out `expires_at` and `missing_since`, which a record may lack; the other fields are
  // required, as the case without them shows.
  const std::string observation = R"({"item": )" + item +
                                  R"(, "pvz": "P", "detected_at": 1, "last_seen": 2,
      "active": true, "last_alert_at": 0, "urgent_sent": false})";
  struct Case {
    std::string text;
    bool loads;
  };
  // Unlike the settings, the state file may hold unknown fields. Null is accepted for the latest
  // alert but not for the observations or the diagnostic. 9223372036854775807 is the largest time
  // that fits, and one more is refused. A repeated top-level field is refused too.
  const Case cases[] = {
      {"{}", true},
      {"{}\n", true},
      {"null", false},
      {R"({"observations": null})", false},
      {R"({"latest_alert": null, "unknown": {"deep": 1}})", true},
      {R"({"last_ready": 9223372036854775807})", true},
      {R"({"last_ready": 9223372036854775808})", false},
      {R"({"last_ready": 1, "last_ready": 2})", false},
      {R"({"diagnostic": null})", false},
      {R"({"observations": {"k": )" + observation + "}}", true},
      {R"({"observations": {"k": {"item": )" + item + R"(, "pvz": "P"}}})", false},
      {R"({"latest_alert": {"id": "a", "at": 1, "title": "t", "message": "m", "speech": "s"}})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto saved = polka::read_polka_state(dir.path());
    if (c.loads) {
      EXPECT_TRUE(saved) << saved.error();
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), unreadable(path));
    }
  }
}

TEST(WritePolkaState, RoundTripAndLayout) {
  TempDir dir;
  const auto path = dir / "polka-state.json";
  // A new journal with nothing recorded writes the whole state on its own, defaults included.
  ASSERT_TRUE(polka::StateJournal().checkpoint(dir.path(), polka::Saved{}));
  EXPECT_EQ(read_file(path),
            "{\n  \"observations\": {},\n  \"last_ready\": 0,\n  \"last_checked\": 0,\n"
            "  \"pvz\": \"\",\n  \"latest_alert\": null,\n  \"diagnostic\": \"\"\n}");

  polka::Saved saved;
  polka::Observation o;
  // A negative remaining time, like the negative deadline below, must come back unchanged.
  o.item = {"1", "Ждёт", "Чайник", "Ozon Полка-3", -5};
  o.pvz = "ПВЗ";
  o.expires_at = -5;
  o.active = true;
  saved.observations[R"(["ПВЗ","1"])"] = o;
  // The second record has no deadline. It is written as null and not left out, and must read back
  // as absent.
  o.expires_at.reset();
  saved.observations["second"] = o;
  saved.diagnostic = "строка\n\"кавычки\"";
  saved.latest_alert = polka::Alert{"a", 5, "Т", "М", "С", true};
  ASSERT_TRUE(polka::StateJournal().checkpoint(dir.path(), saved));
  const std::string text = read_file(path);
  // Quotes inside a key are escaped, while Cyrillic letters stay as they are.
  EXPECT_THAT(text, testing::HasSubstr(R"("[\"ПВЗ\",\"1\"]": {)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("diagnostic": "строка\n\"кавычки\"")"));
  EXPECT_THAT(text, testing::HasSubstr(R"("expires_at": null)"));
  EXPECT_EQ(text.back(), '}');
  auto reread = polka::read_polka_state(dir.path());
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, saved);

  // A later member of the same name wins.
  write_file(
      path,
      R"({"observations": {"k": {"item": {"id": "1", "status": "", "name": "a", "shelf": ""}, "pvz": "", "detected_at": 1, "last_seen": 1, "active": true, "last_alert_at": 0, "urgent_sent": false},
      "k": {"item": {"id": "1", "status": "", "name": "b", "shelf": ""}, "pvz": "", "detected_at": 1, "last_seen": 1, "active": true, "last_alert_at": 0, "urgent_sent": false}}})");
  reread = polka::read_polka_state(dir.path());
  ASSERT_TRUE(reread) << reread.error();
  // Repeated keys are allowed among the observations, whereas a repeated field of the state itself
  // makes the file unreadable.
  ASSERT_EQ(reread->observations.size(), 1u);
  EXPECT_EQ(reread->observations.at("k").item.name, "b");
  // The record has no such field, and its absence means that the order is not missing.
  EXPECT_EQ(reread->observations.at("k").missing_since, 0);
}

}  // namespace
