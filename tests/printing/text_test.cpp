// Texts as characters.
#include <gtest/gtest.h>

#include "json/utf8.h"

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

}  // namespace
