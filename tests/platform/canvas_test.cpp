// The label canvas and its fonts on the real system: the faces the labels use, text drawn
// exactly where its glyph metrics say and only in pure black or white, fills and the memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/canvas.h"
#include "platform/os_error.h"

namespace {

using platform::Canvas;
using platform::Ink;
using platform::Rect;

std::unique_ptr<Canvas> make_canvas(int width, int height) {
  auto canvas = platform::create_canvas(width, height);
  EXPECT_TRUE(canvas) << canvas.error().text;
  return canvas ? std::move(*canvas) : nullptr;
}

std::uint8_t blue(Canvas& canvas, int x, int y) {
  return canvas.pixels()[(static_cast<std::size_t>(y) * canvas.width() + x) * 4];
}

// The smallest box of the pixels of one colour; fails the test on any pixel that is neither
// black nor white, or whose blue, green and red differ.
std::optional<Rect> box_of(Canvas& canvas, Ink ink) {
  const auto bits = canvas.pixels();
  std::optional<Rect> box;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const std::uint8_t* p = &bits[(static_cast<std::size_t>(y) * canvas.width() + x) * 4];
      EXPECT_TRUE((p[0] == 0 || p[0] == 255) && p[1] == p[0] && p[2] == p[0])
          << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
          << int(p[2]);
      if (p[0] != (ink == Ink::black ? 0 : 255)) continue;
      if (!box) box = Rect{x, y, x + 1, y + 1};
      box = Rect{std::min(box->left, x), std::min(box->top, y), std::max(box->right, x + 1),
                 std::max(box->bottom, y + 1)};
    }
  }
  return box;
}

TEST(Fonts, LabelFacesAreFoundAndOthersAreNot) {
  for (auto face : {"Arial", "Consolas"}) {
    for (int weight : {400, 700}) {
      auto font = platform::create_font(face, weight, 40);
      ASSERT_TRUE(font) << face << " " << font.error();
      // Arial's line is 1.117 em; the digits stand on the baseline.
      EXPECT_GT((*font)->ascent(), 30);
      auto one = (*font)->glyph(U'1');
      ASSERT_TRUE(one);
      EXPECT_GT(one->black_height, 20);
      EXPECT_EQ(one->origin_y, one->black_height);
    }
  }
  auto missing = platform::create_font("No Such Face Anywhere", 400, 40);
  ASSERT_FALSE(missing);
#ifdef _WIN32
  EXPECT_EQ(missing.error(), platform::os_error_text(2));  // ERROR_FILE_NOT_FOUND
#else
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif
}

TEST(Canvas, StartsWhiteFillsClippedAndShowsItsMemory) {
  auto canvas = make_canvas(20, 10);
  ASSERT_TRUE(canvas);
  EXPECT_FALSE(box_of(*canvas, Ink::black));
  canvas->fill({-5, -5, 3, 4}, Ink::black);
  canvas->fill({18, 8, 40, 40}, Ink::black);
  canvas->fill({1, 1, 2, 2}, Ink::white);
  canvas->fill({5, 5, 5, 9}, Ink::black);  // empty
  EXPECT_EQ(box_of(*canvas, Ink::black), (Rect{0, 0, 20, 10}));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool ink = (x < 3 && y < 4 && !(x == 1 && y == 1)) || (x >= 18 && y >= 8);
      EXPECT_EQ(blue(*canvas, x, y), ink ? 0 : 255) << x << "," << y;
    }
  }
  // A pixel written into the memory stays under later drawing elsewhere, and later drawing
  // over it wins.
  auto bits = canvas->pixels();
  bits[(5 * 20 + 10) * 4] = bits[(5 * 20 + 10) * 4 + 1] = bits[(5 * 20 + 10) * 4 + 2] = 0;
  canvas->fill({12, 5, 14, 6}, Ink::black);
  EXPECT_EQ(blue(*canvas, 10, 5), 0);
  EXPECT_EQ(blue(*canvas, 12, 5), 0);
  canvas->fill({9, 4, 11, 6}, Ink::white);
  EXPECT_EQ(blue(*canvas, 10, 5), 255);

  auto empty = platform::create_canvas(0, 10);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().step, platform::CanvasStep::bitmap);
}

// Text lands exactly in the glyphs' black boxes laid side by side by their advances, in pure
// black or white, cut off at the canvas edge.
TEST(Canvas, TextInkIsWhereTheGlyphMetricsSay) {
  struct Case {
    const char* face;
    int weight;
    Ink ink;
    int x;
    int baseline;
  };
  for (const Case& c :
       {Case{"Arial", 700, Ink::black, 10, 60}, Case{"Arial", 400, Ink::white, 4, 50},
        Case{"Consolas", 700, Ink::black, 7, 55}, Case{"Consolas", 400, Ink::white, -20, 30}}) {
    SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.weight));
    const std::u32string text = U"П-1g Ж";
    auto font = platform::create_font(c.face, c.weight, 40);
    ASSERT_TRUE(font) << font.error();
    auto canvas = make_canvas(260, 80);
    ASSERT_TRUE(canvas);
    const Ink paper = c.ink == Ink::black ? Ink::white : Ink::black;
    canvas->fill({0, 0, 260, 80}, paper);
    std::optional<Rect> expected;
    int pen = c.x;
    for (char32_t ch : text) {
      auto g = (*font)->glyph(ch);
      ASSERT_TRUE(g) << g.error();
      if (g->black_width > 0) {
        Rect box{std::max(pen + g->origin_x, 0), std::max(c.baseline - g->origin_y, 0),
                 std::min(pen + g->origin_x + g->black_width, 260),
                 std::min(c.baseline - g->origin_y + g->black_height, 80)};
        if (!expected) expected = box;
        expected =
            Rect{std::min(expected->left, box.left), std::min(expected->top, box.top),
                 std::max(expected->right, box.right), std::max(expected->bottom, box.bottom)};
      }
      pen += g->advance;
    }
    auto drawn = canvas->draw_text(**font, c.x, c.baseline, text, c.ink);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(box_of(*canvas, c.ink), expected);
  }
}

}  // namespace
