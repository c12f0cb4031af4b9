#include "printing/code128.h"

#include <gtest/gtest.h>

#include <string>

namespace printing {
namespace {

std::string as_text(const std::vector<bool>& modules) {
  std::string text;
  for (bool bar : modules) text += bar ? '1' : '0';
  return text;
}

TEST(Code128, CharacterSetsFollowTheCode) {
  struct Case {
    std::string code;
    std::size_t set_b;
  } cases[] = {
      {"1234", 0},                // four digits: all in set C
      {"12345", 1},               // odd count: the first digit in set B
      {"123456", 0}, {"123", 3},  // fewer than four characters: set B
      {"AB12", 4},                // not only digits: set B
      {"1234A", 5},  {"0000000000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(code128_set_b_count(c.code), c.set_b) << c.code;
}

TEST(Code128, FourDigitsInSetC) {
  // Start C, 12, 34, check symbol 82, stop.
  EXPECT_EQ(as_text(*encode_code128("1234", 0)),
            "11010011100"
            "10110011100"
            "10001011000"
            "10010011110"
            "1100011101011");
}

TEST(Code128, OneDigitInSetBThenSetC) {
  // Start B, "1", Code C, 23, 45, check symbol 53, stop.
  EXPECT_EQ(as_text(*encode_code128("12345", 1)),
            "11010010000"
            "10011100110"
            "10111011110"
            "11101101110"
            "10111011000"
            "11011101110"
            "1100011101011");
}

TEST(Code128, SetBOnly) {
  // Start B, "A", "B", "1", "2", check symbol 55, stop: 79 modules.
  auto modules = encode_code128("AB12", 4);
  ASSERT_TRUE(modules);
  EXPECT_EQ(modules->size(), 79u);
  EXPECT_EQ(as_text(*modules).substr(0, 33), "110100100001010001100010001011000");
}

TEST(Code128, RefusesWhatItsSetsCannotHold) {
  EXPECT_EQ(encode_code128("", 0).error(), "Length");
  EXPECT_EQ(encode_code128("123", 0).error(), "Length");
  EXPECT_EQ(encode_code128("A\x01", 2).error(), "Character");
  EXPECT_EQ(encode_code128("A\x7F", 2).error(), "Character");
  EXPECT_EQ(encode_code128("12AB", 0).error(), "Character");
}

}  // namespace
}  // namespace printing
