// The settings record: defaults, the file's exact form, the reader's refusals.
#include "state/settings.h"

#include <gtest/gtest.h>

#include "support/testing.h"

namespace {

// Parses the text and passes the value on, so an error that comes back is the settings reader's.
// Callers must pass well-formed JSON: a parse failure is a failed expectation here, not an error
// returned.
std::expected<state::Settings, std::string> read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return state::read_settings_value(*value);
}

TEST(Settings, EmptyObjectGivesTheDefaults) {
  auto settings = read("{}");
  ASSERT_TRUE(settings);
  // Comparing whole records shows that the reader and a default-built Settings agree. The lines
  // after it pin the default values themselves, which a change made to both would otherwise slip
  // past.
  EXPECT_EQ(*settings, state::Settings{});
  EXPECT_EQ(settings->ui_scale, 100u);
  EXPECT_EQ(settings->ozon_assistant.voice_pause_ms, 250u);
  EXPECT_TRUE(settings->autostart);
  EXPECT_FALSE(settings->wb_enabled);
  EXPECT_EQ(settings->wb_source, state::WbSource::window);
  EXPECT_EQ(settings->profiles, state::default_print_profiles());
  EXPECT_EQ(settings->profiles.wb, state::default_print_profile());
}

TEST(Settings, DefaultFileByteForByte) {
  const std::string fixture =
      kvtest::read_file(kvtest::fixtures_dir() / "records" / "default-settings.json");
  // One fixture is held against the text in memory, the file on disk and the reader, so writer and
  // reader cannot drift away from the stored form together.
  EXPECT_EQ(state::settings_json_text(state::Settings{}), fixture);
  kvtest::TempDir dir;
  ASSERT_TRUE(state::write_settings_json(dir / "settings.json", state::Settings{}));
  EXPECT_EQ(kvtest::read_file(dir / "settings.json"), fixture);
  EXPECT_EQ(*read(fixture), state::Settings{});
}

TEST(Settings, CompactFormRoundTrips) {
  state::Settings settings;
  settings.ui_scale = 125;
  settings.ui_theme = state::UiTheme::dark;
  settings.printer = "Этикетки";
  settings.ozon_assistant.scanner_focus = false;
  settings.profiles.ozon_shelf.shelf_prefix = "Полка ";
  // The value has single backslashes, as these are C++ escapes. The doubled ones in the raw string
  // below are JSON's own escapes.
  settings.wb_db = "C:\\wb\\db.sqlite";
  settings.wb_source = state::WbSource::database;
  json::Writer out(false);
  state::write_settings(out, settings);
  const std::string text = out.take();
  // Only the head and the tail of the text are pinned, which fixes the key order there. The
  // profiles in between are covered by reading the text back.
  EXPECT_TRUE(
      text.starts_with(R"({"ui_scale":125,"ui_theme":"dark","printer":"Этикетки",)"
                       R"("ozon_assistant":{"auto_tare":true,"announce_count":true,)"
                       R"("scanner_focus":false,"voice_pause_ms":250},"profiles":{"ozon":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"(,"wb_db":"C:\\wb\\db.sqlite","wb_source":"database","wb_configured":false})"))
      << text;
  EXPECT_EQ(*read(text), settings);
}

TEST(Settings, ReaderRefusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The number rows mark the edges of u32: 100.0 is refused although it is whole, and 4294967296
  // is 2^32, one above the largest value. Variant names are matched by case, so "Dark" is not
  // "dark".
  const Case cases[] = {
      {R"({"theme":"dark"})",
       "unknown field `theme`, expected one of `ui_scale`, `ui_theme`, `printer`, "
       "`ozon_assistant`, `profiles`, `auto_print`, `autostart`, `wb_enabled`, `wb_db`, "
       "`wb_source`, `wb_configured`"},
      {R"({"ui_scale":100.0})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"ui_scale":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"ui_scale":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"ui_theme":"Dark"})", "unknown variant `Dark`, expected `light` or `dark`"},
      {R"({"wb_source":"db"})", "unknown variant `db`, expected `window` or `database`"},
      {R"({"printer":null})", "invalid type: null, expected a string"},
      {R"({"auto_print":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"ozon_assistant":{"voice_pause":1}})",
       "unknown field `voice_pause`, expected one of `auto_tare`, `announce_count`, "
       "`scanner_focus`, `voice_pause_ms`"},
      {R"({"ozon_assistant":[]})", "invalid type: sequence, expected struct OzonAssistant"},
      {R"({"profiles":{"shelf":{}}})",
       "unknown field `shelf`, expected one of `ozon`, `ozon_shelf`, `wb`"},
      {R"({"profiles":7})", "invalid type: integer `7`, expected struct PrintProfiles"},
      {R"({"profiles":{"wb":{"dpi":"x"}}})", "invalid type: string \"x\", expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {"[]", "invalid type: sequence, expected struct Settings"},
      // Keys are examined in byte order, so the earlier key's fault is the one reported.
      {R"({"wb_db":null,"auto_print":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text).error(), c.message) << c.text;
}

TEST(Settings, ReaderAcceptances) {
  // An unknown key inside a single profile is let through, while ReaderRefusals shows one refused
  // in the settings, in `ozon_assistant` and in `profiles`. Profiles left out keep their defaults.
  auto only_wb = read(R"({"profiles":{"wb":{"dpi":300,"unknown":1}}})");
  ASSERT_TRUE(only_wb) << only_wb.error();
  EXPECT_EQ(only_wb->profiles.ozon, state::default_print_profile());
  EXPECT_EQ(only_wb->profiles.wb.dpi, 300u);
  EXPECT_EQ(read(R"({"ui_scale":105})")->ui_scale, 105u);
  // A repeated key is no error: the last value wins.
  EXPECT_EQ(read(R"({"printer":"a","printer":"b"})")->printer, "b");
  EXPECT_EQ(read(R"({"ui_theme":"dark"})")->ui_theme, state::UiTheme::dark);
}

TEST(Settings, SmallReaders) {
  EXPECT_EQ(*state::read_ui_theme(json::Value("dark")), state::UiTheme::dark);
  EXPECT_EQ(state::read_ui_theme(json::Value(1)).error(),
            "invalid type: integer `1`, expected enum UiTheme");
  // A map is refused even when its one key is a valid variant name; only a plain string will do.
  EXPECT_EQ(state::read_ui_theme(*json::parse(R"({"dark":null})")).error(),
            "invalid type: map, expected enum UiTheme");
  EXPECT_EQ(read(R"({"wb_source":{"window":null}})").error(),
            "invalid type: map, expected enum WbSource");
  // Keys left out keep their defaults: only the pause is given, and `auto_tare` is still true.
  auto assistant = state::read_ozon_assistant(*json::parse(R"({"voice_pause_ms":900})"));
  EXPECT_EQ(assistant->voice_pause_ms, 900u);
  EXPECT_TRUE(assistant->auto_tare);
  EXPECT_FALSE(state::read_ozon_assistant(*json::parse(R"({"x":1})")));
}

TEST(Settings, NormalizeProfilesCopiesThePrinterAndTurns) {
  state::Settings settings;
  settings.printer = "P";
  // The three profiles start out different: one with another printer, one with the turn switched
  // off, one untouched. All must end with the common printer and the turn switched on.
  settings.profiles.ozon.printer = "old";
  settings.profiles.wb.rotate = false;
  state::normalize_profiles(settings);
  for (state::ProfileKind kind :
       {state::ProfileKind::ozon, state::ProfileKind::ozon_shelf, state::ProfileKind::wb}) {
    EXPECT_EQ(settings.profiles[kind].printer, "P");
    EXPECT_TRUE(settings.profiles[kind].rotate);
  }
}

}  // namespace
