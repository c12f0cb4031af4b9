// Validation: every sentence in its check order, and the bounds that matter.
#include "state/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "artwork/base64.h"

namespace {

// Repeats bytes, not characters. A Cyrillic letter takes two bytes in UTF-8, so repeat("ж", 64) is
// 64 characters but 128 bytes, which lets the cases tell a limit on characters from one on bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Gives a pass as an empty string, so that a pass and a refusal can be compared with the same
// EXPECT_EQ.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "" : result.error();
}

// Each step breaks one check. Row i applies its own step and every later one: the sentence
// must still be row i's, which proves both the sentence and the order of the checks.
template <typename Record, typename Validate>
void expect_check_order(
    const Record& valid,
    const std::vector<std::pair<std::function<void(Record&)>, std::string>>& steps,
    Validate validate) {
  // The starting record must pass; otherwise a sentence below could come from the record itself
  // and not from a step.
  ASSERT_EQ(outcome(validate(valid)), "");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Record record = valid;
    // With five steps and i = 2, steps 2, 3 and 4 are applied and the sentence of step 2 must win.
    // Starting at i leaves the earlier checks satisfied. A step must not repair what another one
    // broke, or its row proves nothing.
    for (std::size_t j = i; j < steps.size(); ++j) steps[j].first(record);
    EXPECT_EQ(outcome(validate(record)), steps[i].second) << "check " << i + 1;
  }
}

// The smallest request that passes: an empty code and an absent profile are both allowed.
state::PrintRequest valid_request() {
  return state::PrintRequest{"id-1", "12", "", "ozon", 1, std::nullopt};
}

TEST(Validation, RequestChecksInOrder) {
  // The last step leaves the source at "ozon" and asks for the wb profile. That is a fault of the
  // pair, not of either field, and it is reported after the checks of the single fields.
  expect_check_order<state::PrintRequest>(
      valid_request(),
      {
          {[](state::PrintRequest& r) { r.id = ""; }, "Некорректный номер задания."},
          {[](state::PrintRequest& r) { r.value = "   "; },
           "Текст этикетки: от 1 до 32 символов, без переводов строки."},
          {[](state::PrintRequest& r) { r.code = "a\tb"; },
           "Код: до 128 байт, без управляющих символов."},
          {[](state::PrintRequest& r) { r.copies = 0; },
           "Некорректный источник или количество копий (1–10)."},
          {[](state::PrintRequest& r) { r.profile = state::ProfileKind::wb; },
           "Профиль не соответствует маркетплейсу."},
      },
      state::validate_print_request);
}

state::PrintProfile valid_profile() {
  return state::PrintProfile{};
}

TEST(Validation, ProfileChecksInOrder) {
  // Most steps go just past a bound, such as 19.99 for a minimum width of 20, so a bound that
  // moved slightly would show here. The custom style fails because the default profile carries no
  // picture.
  expect_check_order<state::PrintProfile>(
      valid_profile(),
      {
          {[](state::PrintProfile& p) { p.artwork_frame_mm = 0.4; },
           "Размер картинки: 6–60 мм. Ширина рамки: 0,5–6 мм."},
          {[](state::PrintProfile& p) { p.label_style = state::LabelStyle::custom; },
           "Сначала загрузите свою картинку."},
          {[](state::PrintProfile& p) { p.width_mm = 19.99; },
           "Ширина: 20–210 мм. Высота: 15–300 мм."},
          {[](state::PrintProfile& p) { p.dpi = 299; },
           "Выберите разрешение 203, 300 или 600 dpi."},
          {[](state::PrintProfile& p) { p.offset_x_mm = -20.5; },
           "Смещение должно быть от −20 до 20 мм."},
          {[](state::PrintProfile& p) { p.printer = std::string(513, 'p'); },
           "Некорректное имя принтера."},
          {[](state::PrintProfile& p) { p.number_scale = 49; },
           "Размер номера: 50–100%. Приставка полки: до 12 символов без переводов строки."},
      },
      state::validate_print_profile);
}

TEST(Validation, SettingsChecksInOrder) {
  // A profile's fault is reported as the profile's caption, a colon and the sentence that
  // validate_print_profile gives. The profiles come in the order ozon, ozon_shelf, wb, after the
  // assistant's pause and before the database path. The printer name is built with an explicit
  // length of 3, since a plain literal would end at its zero byte and pass as "a".
  expect_check_order<state::Settings>(
      state::Settings{},
      {
          {[](state::Settings& s) { s.ui_scale = 120; },
           "Выберите масштаб интерфейса от 100% до 200% из списка."},
          {[](state::Settings& s) { s.printer = std::string("a\0b", 3); },
           "Некорректное имя принтера."},
          {[](state::Settings& s) { s.ozon_assistant.voice_pause_ms = 99; },
           "Пауза озвучивания: от 100 до 1500 мс."},
          {[](state::Settings& s) { s.profiles.ozon.dpi = 299; },
           "Этикетки Ozon · ячейки и потоки: Выберите разрешение 203, 300 или 600 dpi."},
          {[](state::Settings& s) { s.profiles.ozon_shelf.number_scale = 101; },
           "Этикетки Ozon Полка: Размер номера: 50–100%. Приставка полки: до 12 символов без "
           "переводов строки."},
          {[](state::Settings& s) { s.profiles.wb.width_mm = 10; },
           "Этикетки WB: Ширина: 20–210 мм. Высота: 15–300 мм."},
          {[](state::Settings& s) { s.wb_db = std::string(2049, 'd'); },
           "Некорректный путь базы WB."},
          {[](state::Settings& s) {
             // Both fields are needed for this fault: the reader switched on and set to the
             // database. The path stays at its default here, as this last row applies no other
             // step.
             s.wb_enabled = true;
             s.wb_source = state::WbSource::database;
           },
           "Сначала выберите базу Wildberries: «Найти на компьютере» или «Выбрать файл»."},
      },
      state::validate_settings_update);
}

TEST(Validation, RequestBounds) {
  struct Case {
    std::string what;
    std::function<void(state::PrintRequest&)> change;
    bool passes;
  };
  const Case cases[] = {
      {"id of 128 bytes", [](state::PrintRequest& r) { r.id = std::string(128, 'i'); }, true},
      {"id of 129 bytes", [](state::PrintRequest& r) { r.id = std::string(129, 'i'); }, false},
      {"id with a tab", [](state::PrintRequest& r) { r.id = "a\tb"; }, false},
      {"32 Cyrillic letters", [](state::PrintRequest& r) { r.value = repeat("ж", 32); }, true},
      {"33 characters", [](state::PrintRequest& r) { r.value = repeat("ж", 33); }, false},
      {"spaces around", [](state::PrintRequest& r) { r.value = " 12 "; }, true},
      {"line feed", [](state::PrintRequest& r) { r.value = "12\n"; }, false},
      {"ideographic space only", [](state::PrintRequest& r) { r.value = "\u3000"; }, false},
      {"no-break space inside", [](state::PrintRequest& r) { r.value = "1\u00A02"; }, true},
      {"code of 128 bytes", [](state::PrintRequest& r) { r.code = repeat("ж", 64); }, true},
      {"code of 130 bytes", [](state::PrintRequest& r) { r.code = repeat("ж", 65); }, false},
      {"10 copies", [](state::PrintRequest& r) { r.copies = 10; }, true},
      {"11 copies", [](state::PrintRequest& r) { r.copies = 11; }, false},
      {"source Ozon", [](state::PrintRequest& r) { r.source = "Ozon"; }, false},
      {"wb asks for ozon",
       [](state::PrintRequest& r) { r.source = "wb", r.profile = state::ProfileKind::ozon; },
       false},
      {"ozon shelf value", [](state::PrintRequest& r) { r.value = "П-12"; }, true},
      {"wb without kind", [](state::PrintRequest& r) { r.source = "wb", r.value = "П-12"; }, true},
      {"manual asks for wb",
       [](state::PrintRequest& r) { r.source = "manual", r.profile = state::ProfileKind::wb; },
       true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid request, so changes do not pile up and a refusal comes
    // from that case alone.
    state::PrintRequest request = valid_request();
    c.change(request);
    EXPECT_EQ(state::validate_print_request(request).has_value(), c.passes) << c.what;
  }
}

TEST(Validation, ProfileBounds) {
  struct Case {
    std::string what;
    std::function<void(state::PrintProfile&)> change;
    bool passes;
  };
  // One byte, 0x80, is enough for a picture of 1 x 1. Its base64 text is "gA==", so the "gA=" used
  // below is the same text with one padding sign missing.
  const Artwork pixel{"p", 1, 1, base64::encode(std::vector<std::uint8_t>{0x80})};
  // NaN compares false with both bounds, so a check that only asks whether the value is too small
  // or too large would let it pass; the row holds the refusal in place. A tab is accepted in a
  // printer name but not in the shelf prefix. A damaged picture is refused even when the label
  // style does not use it.
  const Case cases[] = {
      {"20 x 300 mm", [](state::PrintProfile& p) { p.width_mm = 20, p.height_mm = 300; }, true},
      {"height 300.01", [](state::PrintProfile& p) { p.height_mm = 300.01; }, false},
      {"NaN width", [](state::PrintProfile& p) { p.width_mm = std::nan(""); }, false},
      {"infinite offset", [](state::PrintProfile& p) { p.offset_y_mm = INFINITY; }, false},
      {"offset -20", [](state::PrintProfile& p) { p.offset_x_mm = -20; }, true},
      {"scale 101", [](state::PrintProfile& p) { p.number_scale = 101; }, false},
      {"12 Cyrillic prefix", [](state::PrintProfile& p) { p.shelf_prefix = repeat("П", 12); },
       true},
      {"13 Cyrillic prefix", [](state::PrintProfile& p) { p.shelf_prefix = repeat("П", 13); },
       false},
      {"prefix with a tab", [](state::PrintProfile& p) { p.shelf_prefix = "П\t"; }, false},
      {"printer of 512 bytes", [](state::PrintProfile& p) { p.printer = std::string(512, 'p'); },
       true},
      {"printer with a tab", [](state::PrintProfile& p) { p.printer = "a\tb"; }, true},
      {"custom with a picture",
       [&](state::PrintProfile& p) {
         p.label_style = state::LabelStyle::custom, p.artwork = pixel;
       },
       true},
      {"plain with a damaged picture",
       [&](state::PrintProfile& p) { p.artwork = pixel, p.artwork->bitmap = "gA="; }, false},
  };
  for (const Case& c : cases) {
    state::PrintProfile profile = valid_profile();
    c.change(profile);
    EXPECT_EQ(state::validate_print_profile(profile).has_value(), c.passes) << c.what;
  }
  // The table only asks whether a profile passes. Here the sentence matters too: the fault must be
  // put down to the picture.
  state::PrintProfile damaged = valid_profile();
  damaged.artwork = Artwork{"p", 1, 1, "gA="};
  EXPECT_EQ(state::validate_print_profile(damaged).error(), "Картинка повреждена.");
}

TEST(Validation, SettingsBounds) {
  state::Settings settings;
  // 175 is on the list of scales, and 1500 is the longest pause allowed.
  settings.ui_scale = 175;
  settings.ozon_assistant.voice_pause_ms = 1500;
  settings.wb_enabled = true;
  EXPECT_TRUE(state::validate_settings_update(settings));  // the window reader needs no database
  settings.wb_source = state::WbSource::database;
  settings.wb_db = "/home/op/wb.db";
  EXPECT_TRUE(state::validate_settings_update(settings));
  // 2048 bytes is the longest path accepted; SettingsChecksInOrder has 2049 refused.
  settings.wb_db = std::string(2048, 'd');
  EXPECT_TRUE(state::validate_settings_update(settings));
}

}  // namespace
