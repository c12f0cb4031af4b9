// The label's number: its text, its measurement and its fitting.
#include <gtest/gtest.h>

#include "json/utf8.h"
#include "label_probe.h"
#include "printing/render.h"

namespace printing {
namespace {

using probe::request;

// With full_number off, the last dash and what follows it are dropped only if a digit stands
// before that dash and nothing but digits after it, so 1-2-3 prints as 1-2 while 12- and -7 stay
// whole. A shelf value is not shortened: its number goes behind shelf_prefix, which turns "Ozon
// Полка-17" into "П-17", and "П-" with an empty prefix into an empty text.
TEST(LabelNumberText, ByKindAndProfile) {
  struct Case {
    std::string value;
    bool full_number;
    std::string prefix;
    std::string printed;
  } cases[] = {
      {"12-7", false, "П-", "12"},
      {"12-7", true, "П-", "12-7"},
      {"А-7", false, "П-", "А-7"},      // no digit before the dash
      {"12-7а", false, "П-", "12-7а"},  // not only digits after it
      {"-7", false, "П-", "-7"},
      {"12-", false, "П-", "12-"},
      {"1-2-3", false, "П-", "1-2"},
      {"П-17", false, "П-", "П-17"},
      {"Ozon Полка-17", true, "П-", "П-17"},
      {"Ozon Полка-5", true, "", "5"},
      {"П-", true, "", ""},
      {"П-17", true, "Полка ", "Полка 17"},
  };
  for (const auto& c : cases) {
    state::PrintProfile profile;
    profile.full_number = c.full_number;
    profile.shelf_prefix = c.prefix;
    EXPECT_EQ(label_number_text(profile, request(c.value)), c.printed) << c.value;
  }
  // A shelf value as a plain Ozon label keeps its own rule.
  state::PrintProfile profile;
  // The shelf kind puts the prefix even before a bare number, here the prefix that a fresh profile
  // starts with.
  EXPECT_EQ(label_number_text(profile, request("17", "", state::ProfileKind::ozon_shelf)), "П-17");
}

// What a font draws for a text: the black box of its pixels, relative to the pen's start.
std::optional<Rect> drawn_box(platform::Font& font, std::u32string_view text) {
  auto canvas = create_label_canvas(800, 300);
  EXPECT_TRUE(canvas);
  // The pen starts 50 in and 200 down, so ink that reaches left of its start or above it still
  // lands on the canvas.
  EXPECT_TRUE((*canvas)->draw_text(font, 50, 200, text, platform::Ink::black));
  auto ink = probe::ink_box(canvas_to_mono(**canvas, false));
  // Taking the pen's start off again gives coordinates that compare with measure_number's: ink
  // from column 53 becomes left 3. A text without ink stays an empty optional, which equals no
  // Rect.
  if (ink) *ink = Rect{ink->left - 50, ink->top - 200, ink->right - 50, ink->bottom - 200};
  return ink;
}

TEST(MeasureNumber, MeasuresWhatIsDrawn) {
  // Characters above U+FFFF are one glyph each, however many UTF-16 units they take.
  const char* texts[] = {"12", "ВП-12", "П-17", "1 7", "W", "12\U0001F600", "\U0001D7D8\U0001D7D9"};
  for (const char* face : {"Arial", "Consolas"}) {
    for (int height : {9, 40, 133}) {
      auto font = platform::create_font(face, 700, height);
      ASSERT_TRUE(font) << font.error();
      for (const char* text : texts) {
        // One element per character: "12" with the emoji gives three, though UTF-16 would need
        // four units.
        const std::u32string chars = utf8::chars(text);
        auto measured = measure_number(**font, chars);
        ASSERT_TRUE(measured) << text;
        EXPECT_EQ(drawn_box(**font, chars), *measured) << face << " " << height << " " << text;
      }
    }
  }
}

TEST(MeasureNumber, NothingVisibleIsNoNumber) {
  auto font = platform::create_font("Arial", 400, 30);
  ASSERT_TRUE(font);
  EXPECT_EQ(measure_number(**font, U"").error(), "Введите номер ячейки.");
  EXPECT_EQ(measure_number(**font, U"   ").error(), "Введите номер ячейки.");
}

// The number area of a rectangle at 203 dpi: underline thickness 3 and gap 6.
Rect number_area(Rect r, int scale) {
  // Half of what the scale leaves out goes to each side, hence 200. For {16, 80, 448, 304} at 85,
  // p = 432 * 15 / 200 = 32, d = 304 - 9 = 295 and q = 215 * 15 / 200 = 16, which gives {48, 96,
  // 416, 279}.
  const int p = (r.right - r.left) * (100 - scale) / 200;
  const int d = r.bottom - 3 - 6;
  const int q = (d - r.top) * (100 - scale) / 200;
  return {r.left + p, r.top + q, r.right - p, d - q};
}

// Compares sizes and not positions, since the number is centred wherever its box lies. A text that
// cannot be measured counts as not fitting.
bool fits(std::string_view face, int weight, int height, const std::u32string& text, Rect area) {
  auto font = platform::create_font(face, weight, height);
  auto box = measure_number(**font, text);
  return box && box->right - box->left <= area.right - area.left &&
         box->bottom - box->top <= area.bottom - area.top;
}

TEST(DrawLabelNumber, FillsItsAreaCentredAndAsLargeAsFits) {
  struct Case {
    std::string text;
    Rect rect;
    std::uint32_t scale;
    state::NumberFont font;
    bool bold;
  } cases[] = {
      {"12", {16, 16, 448, 304}, 85, state::NumberFont::arial, true},
      {"12-7", {16, 80, 448, 304}, 85, state::NumberFont::arial, true},
      {"ВП-12", {16, 80, 448, 224}, 100, state::NumberFont::arial, false},
      {"П-17", {215, 16, 448, 304}, 50, state::NumberFont::consolas, true},
      {"1", {16, 16, 448, 304}, 85, state::NumberFont::consolas, false},
      {"12\U0001F600", {16, 16, 200, 120}, 85, state::NumberFont::arial, true},
  };
  for (const auto& c : cases) {
    state::PrintProfile profile;
    profile.number_scale = c.scale;
    profile.number_font = c.font;
    profile.number_bold = c.bold;
    auto canvas = create_label_canvas(464, 320);
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(draw_label_number(**canvas, c.text, c.rect, profile)) << c.text;
    const LabelBitmap label = canvas_to_mono(**canvas, false);
    const Rect area = number_area(c.rect, c.scale);
    // The underline takes the lowest 3 rows of ink; the number is the ink above it.
    auto all = probe::ink_box(label);
    ASSERT_TRUE(all) << c.text;
    auto ink = probe::ink_box(label, {0, 0, 464, all->bottom - 3});
    ASSERT_TRUE(ink) << c.text;
    EXPECT_GE(ink->left, area.left) << c.text;
    EXPECT_GE(ink->top, area.top) << c.text;
    EXPECT_LE(ink->right, area.right) << c.text;
    EXPECT_LE(ink->bottom, area.bottom) << c.text;
    // An odd remainder cannot be split evenly, so the two margins may differ by one: 67 spare
    // columns become 33 and 34.
    EXPECT_LE(std::abs((ink->left - area.left) - (area.right - ink->right)), 1) << c.text;
    EXPECT_LE(std::abs((ink->top - area.top) - (area.bottom - ink->bottom)), 1) << c.text;

    // The size drawn is the first whose box is the ink's; the next size up does not fit.
    const std::string_view face = c.font == state::NumberFont::arial ? "Arial" : "Consolas";
    const int weight = c.bold ? 700 : 400;
    const std::u32string chars = utf8::chars(c.text);
    // The size that was drawn is not reported, so it is found again by measuring upwards from 9.
    // If no size matches, the loop leaves 1801 behind and the ASSERT_LE below fails.
    int size = 9;
    for (; size <= 1800; ++size) {
      auto font = platform::create_font(face, weight, size);
      auto box = measure_number(**font, chars);
      if (box->right - box->left == ink->right - ink->left &&
          box->bottom - box->top == ink->bottom - ink->top) {
        break;
      }
    }
    ASSERT_LE(size, 1800) << c.text;
    EXPECT_FALSE(fits(face, weight, size + 1, chars, area)) << c.text;
  }
}

TEST(DrawLabelNumber, RefusesWhatCannotFit) {
  state::PrintProfile profile;
  auto canvas = create_label_canvas(464, 320);
  ASSERT_TRUE(canvas);
  // This rectangle is only 23 - 16 = 7 pixels wide.
  EXPECT_EQ(draw_label_number(**canvas, "12", {16, 16, 23, 304}, profile).error(),
            "Недостаточно места для номера.");
  // Wide enough, but of its 16 rows the underline and gap take 9 and leave 7.
  EXPECT_EQ(draw_label_number(**canvas, "12", {16, 16, 448, 32}, profile).error(),
            "Недостаточно места для номера.");
  // The area itself is large enough here; the 30 characters are what does not fit into 64 pixels,
  // so the message differs.
  EXPECT_EQ(draw_label_number(**canvas, "ЯЧЕЙКА-ЯЧЕЙКА-ЯЧЕЙКА-ЯЧЕЙКА-12", {16, 16, 80, 60}, profile)
                .error(),
            "Номер не помещается. Увеличьте формат.");
  EXPECT_EQ(draw_label_number(**canvas, " ", {16, 16, 448, 304}, profile).error(),
            "Введите номер ячейки.");
}

}  // namespace
}  // namespace printing
