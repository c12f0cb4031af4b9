// Texts as characters, and the fonts behind the labels.
#include <gtest/gtest.h>

#include "json/utf8.h"
#include "platform/canvas.h"

namespace {

TEST(Unicode, CharactersOfUtf8) {
  EXPECT_EQ(utf8::chars("П-1\U0001F600"), U"П-1\U0001F600");
  // Bytes that start no valid sequence: a lone continuation, an overlong form, a surrogate,
  // a sequence cut short.
  EXPECT_EQ(utf8::chars("a\x80"
                        "b"),
            U"a\uFFFDb");
  EXPECT_EQ(utf8::chars("\xC0\xAF"), U"\uFFFD\uFFFD");
  EXPECT_EQ(utf8::chars("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8::chars("\xE2\x82"), U"\uFFFD\uFFFD");
  EXPECT_EQ(utf8::encode(U"Ozon Полка-\U0001F600"), "Ozon Полка-\U0001F600");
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
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
