// Label pictures: the strict Base64 codec, the picture check and the JSON forms.
#include "artwork/artwork.h"

#include <gtest/gtest.h>

#include "artwork/base64.h"

namespace {

// Copies the characters as raw bytes, so an empty text gives an empty vector. This lets the codec
// tests state their input as readable strings.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, WritesPaddedStandardText) {
  // The first five cases cover the three tail lengths: no bytes left over gives no padding, one
  // gives two pads, two give one. For "f", 0x66 is 01100110, which splits into 011001 (25, Z) and
  // 10 padded to 100000 (32, g), hence "Zg==".
  EXPECT_EQ(base64::encode(bytes("")), "");
  EXPECT_EQ(base64::encode(bytes("f")), "Zg==");
  EXPECT_EQ(base64::encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(bytes("foo")), "Zm9v");
  EXPECT_EQ(base64::encode(bytes("foob")), "Zm9vYg==");
  // The 24 bits split into 62, 63, 62, 63, the two values whose characters differ between the
  // standard and the URL alphabet. This pins "+" and "/".
  EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, ReadsEveryByteBack) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // 37 leaves remainder 1 when divided by 3, so the sizes 0, 37, 74, 111 and so on go through the
  // remainders 0, 1, 2 in turn. A round step such as 30 would test only texts without padding.
  for (std::size_t size = 0; size <= all.size(); size += 37) {
    std::vector<std::uint8_t> part(all.begin(), all.begin() + size);
    EXPECT_EQ(base64::decode(base64::encode(part)), part) << size;
  }
}

// Each byte sequence has exactly one accepted text, so decoding and encoding again cannot change a
// stored picture. In "Zh==" the h is 33, binary 100001: its top two bits finish the byte and the
// low four must be zero, but the last one is set. A lenient decoder would read it as "f", the same
// as "Zg==".
TEST(Base64, RefusesAnythingButTheCanonicalText) {
  const std::string_view refused[] = {
      "Zg",        // no padding
      "Zg=",       // half padding
      "Zh==",      // bits after the last byte
      "Zm9=",      // the same with one pad
      "Zg==\n",    // line break
      "Zm 9v",     // space
      "Zm9v-_==",  // URL alphabet
      "Z===",      // too much padding
      "Zg==Zm9v",  // padding inside
      "Zg=v",      // pad before data
      "====",
  };
  for (std::string_view text : refused) EXPECT_FALSE(base64::decode(text)) << text;
  // An empty text is a valid encoding of no bytes, so the result holds an empty vector and is not
  // a failure.
  EXPECT_EQ(base64::decode(""), std::vector<std::uint8_t>{});
}

// Builds a picture whose data matches its size: one bit per pixel, each row rounded up to whole
// bytes. For 9 x 2 that is (9 + 7) / 8 = 2 bytes per row and 4 in all. Cases that need a fault
// start from this and break one thing.
Artwork picture(std::uint32_t width, std::uint32_t height) {
  const std::size_t size = (width + 7) / 8 * height;
  return Artwork{"logo.png", width, height, base64::encode(std::vector<std::uint8_t>(size, 0x55))};
}

// The expected sentence shows which check answered first, so the cases pin the order: name,
// dimensions and text length, then decoding, then the comparison of byte count with dimensions.
// Moving a check changes the sentence a user sees.
TEST(LabelPicture, ChecksInOrder) {
  const std::string invalid = "Некорректная картинка этикетки.";
  const std::string damaged = "Картинка повреждена.";
  const std::string mismatch = "Размер картинки не совпадает с данными.";
  // Takes the picture by value, so the change touches a private copy that is then returned. Each
  // case can therefore be written as one expression.
  auto with = [](Artwork art, auto change) {
    change(art);
    return art;
  };
  // Each "ж" takes two bytes in UTF-8, so this name has 80 characters but 160 bytes. Its
  // acceptance shows that the limit counts characters.
  std::string cyrillic80;
  for (int i = 0; i < 80; ++i) cyrillic80 += "ж";
  struct Case {
    std::string what;
    Artwork art;
    std::string sentence;  // empty: accepted
  };
  // Several cases break two rules at once to fix the order. Width 0 keeps one byte of data, which
  // would not match either, yet the answer is the general sentence. The text of 43693 "!" is
  // outside the alphabet, but its length is judged first. The three bytes for 9 x 2 are proper
  // Base64, so only the last check, which needs 4, can refuse them.
  const Case cases[] = {
      {"largest", picture(512, 512), ""},
      {"width 513", picture(513, 1), invalid},
      {"width 0", with(picture(1, 1), [](Artwork& a) { a.width = 0; }), invalid},
      {"height 0", with(picture(1, 1), [](Artwork& a) { a.height = 0; }), invalid},
      {"80 characters", with(picture(8, 1), [&](Artwork& a) { a.name = cyrillic80; }), ""},
      {"81 characters", with(picture(8, 1), [&](Artwork& a) { a.name = cyrillic80 + "ж"; }),
       invalid},
      {"tab in name", with(picture(8, 1), [](Artwork& a) { a.name = "a\tb"; }), invalid},
      {"U+0085 in name", with(picture(8, 1), [](Artwork& a) { a.name = "a\u0085"; }), invalid},
      {"empty name", with(picture(8, 1), [](Artwork& a) { a.name.clear(); }), ""},
      {"text too long before decoding",
       with(picture(1, 1), [](Artwork& a) { a.bitmap = std::string(43693, '!'); }), invalid},
      {"no padding",
       with(picture(9, 2), [](Artwork& a) { a.bitmap = a.bitmap.str().substr(0, 6); }), damaged},
      {"line break", with(picture(9, 2), [](Artwork& a) { a.bitmap = a.bitmap.str() + "\n"; }),
       damaged},
      {"outside the alphabet",
       with(picture(9, 2), [](Artwork& a) { a.bitmap = '*' + a.bitmap.str().substr(1); }), damaged},
      {"three bytes for 9 x 2",
       with(picture(9, 2), [](Artwork& a) { a.bitmap = base64::encode(bytes("abc")); }), mismatch},
  };
  for (const Case& c : cases) {
    auto rows = validate_label_picture(c.art);
    EXPECT_EQ(rows ? "" : rows.error(), c.sentence) << c.what;
  }
  // 512 x 512 takes 64 * 512 = 32768 bytes, which is 10923 groups of three after rounding up, so
  // 43692 characters. This is the longest accepted text, and the case with 43693 above is one past
  // it.
  EXPECT_EQ(picture(512, 512).bitmap.size(), 43692u);
  EXPECT_EQ(validate_label_picture(picture(9, 2))->size(), 4u);
}

TEST(LabelPicture, ReadsObjectsArraysAndNull) {
  using json::Source;
  // The result has two layers: the outer one fails with a message, the inner one is empty for
  // null. Flattening them to one string lets a single comparison tell a picture, "none" and an
  // error apart. Value mode gets the normalized form, as for arguments that were already parsed.
  auto read = [](std::string_view text, Source source) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    auto art = read_artwork(source == Source::value ? value->normalized() : *value, source);
    return art ? (*art ? (*art)->name : "none") : art.error();
  };
  auto art = read_artwork(*json::parse(R"(["pixel.png",1,1,"gA=="])"), Source::text);
  // Both layers must hold before the double dereferences below, so this has to stop the test.
  ASSERT_TRUE(art && *art);
  EXPECT_EQ(**art, (Artwork{"pixel.png", 1, 1, "gA=="}));
  // "g" is 32, binary 100000, and "A" is 0, so the first eight bits are 10000000, or 0x80. One
  // pixel still fills a whole byte.
  EXPECT_EQ(*validate_label_picture(**art), std::vector<std::uint8_t>{0x80});

  EXPECT_EQ(read("null", Source::text), "none");
  EXPECT_EQ(read(R"({"name":"a","width":1,"height":1,"bitmap":"gA=="})", Source::text), "a");
  // Column 50 is the closing quote of the unknown key, so the key is refused before its value is
  // looked at.
  EXPECT_EQ(read(R"({"name":"a","width":1,"height":1,"bitmap":"","dpi":1})", Source::text),
            "unknown field `dpi`, expected one of `name`, `width`, `height`, `bitmap` at line 1 "
            "column 50");
  EXPECT_EQ(read(R"({"name":"a","width":10.0,"height":1,"bitmap":""})", Source::text),
            "invalid type: floating point `10.0`, expected u32 at line 1 column 24");
  EXPECT_EQ(read(R"({"name":"a","width":1,"bitmap":""})", Source::text),
            "missing field `height` at line 1 column 34");
  EXPECT_EQ(read(R"({"name":"a","name":"b","width":1,"height":1,"bitmap":""})", Source::text),
            "duplicate field `name` at line 1 column 18");
  // The same text that fails above is accepted here, because in value mode a repeated key has
  // already collapsed to its last value.
  EXPECT_EQ(read(R"({"name":"a","name":"b","width":1,"height":1,"bitmap":""})", Source::value),
            "b");
  EXPECT_EQ(read(R"(["a",1,1])", Source::text),
            "invalid length 3, expected struct Artwork with 4 elements at line 1 column 9");
  // A short array and a long one get different wording, and in value mode no position is added.
  EXPECT_EQ(read(R"(["a",1,1,"",5])", Source::value),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read("7", Source::text),
            "invalid type: integer `7`, expected struct Artwork at line 1 column 1");
}

TEST(LabelPicture, WritesItsFourKeys) {
  json::Writer out(false);
  write_artwork(out, Artwork{"кот \"1\".png", 2, 1, "gA=="});
  // Quotes in the name are escaped while Cyrillic letters stay as they are, and the bitmap text is
  // copied without decoding.
  EXPECT_EQ(out.text(), R"({"name":"кот \"1\".png","width":2,"height":1,"bitmap":"gA=="})");
}

}  // namespace
