// Print profiles: defaults, reading from files and arguments, both written forms.
#include "state/print_profile.h"

#include <gtest/gtest.h>

namespace {

using json::Source;

// Passes the value on as parsed, without normalizing it first, in both modes. The value mode
// results below, such as messages without positions and the last repeated key winning, therefore
// come from the profile reader itself.
std::expected<state::PrintProfile, std::string> read(std::string_view text, Source source) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return state::read_print_profile(*value, source);
}

// Writes without line breaks or indentation, so a whole profile can be compared as one string.
std::string compact(const state::PrintProfile& profile) {
  json::Writer out(false);
  state::write_print_profile(out, profile);
  return out.take();
}

// Pins the key order, the default values and the number forms in one place: sizes in millimetres
// are written with ".0" even when whole, while dpi and number_scale are integers. The adjacent raw
// strings join into one text without separators, so each piece must carry its own commas.
constexpr std::string_view kDefaultCompact =
    R"({"printer":"","width_mm":58.0,"height_mm":40.0,"dpi":203,"method":"driver",)"
    R"("code_mode":"barcode","rotate":true,"offset_x_mm":0.0,"offset_y_mm":0.0,"peel":false,)"
    R"("full_number":true,"number_scale":85,"number_bold":true,"number_font":"arial",)"
    R"("shelf_prefix":"П-","label_style":"plain","artwork":null,"artwork_placement":"right",)"
    R"("artwork_size_mm":14.0,"artwork_frame_mm":2.0})";

// Fields that hold their default are still written, and a missing artwork appears as null instead
// of being left out.
TEST(PrintProfile, DefaultCompactForm) {
  EXPECT_EQ(compact(state::default_print_profile()), kDefaultCompact);
}

TEST(PrintProfile, MissingKeysTakeDefaults) {
  for (Source source : {Source::text, Source::value}) {
    EXPECT_EQ(*read("{}", source), state::PrintProfile{});
    // An empty array is read as a record whose elements are all missing, so it equals the empty
    // object. Artwork differs here, since its array must have all four elements.
    EXPECT_EQ(*read("[]", source), state::PrintProfile{});
    auto profile = read(R"({"dpi":300})", source);
    // Starting from the defaults and changing one field makes the comparison also prove that
    // reading dpi left the other fields alone.
    state::PrintProfile expected;
    expected.dpi = 300;
    EXPECT_EQ(*profile, expected);
  }
}

TEST(PrintProfile, ReadsEveryFieldAndWritesItBack) {
  // Apart from the unknown key, each value differs from its default, so a field that the reader
  // forgot would show up in the output. Whole numbers for fractional fields, the object form of
  // code_mode and a nested unknown value are mixed in on purpose, because all three are accepted.
  const std::string text =
      R"({"printer":"P","width_mm":60,"height_mm":30.5,"dpi":600,"method":"tspl",)"
      R"("code_mode":{"qr_left":null},"rotate":false,"offset_x_mm":-1.5,"offset_y_mm":2,)"
      R"("peel":true,"full_number":false,"number_scale":50,"number_bold":false,)"
      R"("number_font":"consolas","shelf_prefix":"","label_style":"ticket",)"
      R"("artwork":{"name":"a","width":1,"height":1,"bitmap":"gA=="},)"
      R"("artwork_placement":"frame","artwork_size_mm":6,"artwork_frame_mm":0.5,"extra":[{}]})";
  for (Source source : {Source::text, Source::value}) {
    auto profile = read(text, source);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->code_mode, state::CodeMode::qr_left);
    // Whole numbers keep ".0", the enumeration object becomes its text, the extra key is gone.
    EXPECT_EQ(compact(*profile),
              R"({"printer":"P","width_mm":60.0,"height_mm":30.5,"dpi":600,"method":"tspl",)"
              R"("code_mode":"qr_left","rotate":false,"offset_x_mm":-1.5,"offset_y_mm":2.0,)"
              R"("peel":true,"full_number":false,"number_scale":50,"number_bold":false,)"
              R"("number_font":"consolas","shelf_prefix":"","label_style":"ticket",)"
              R"("artwork":{"name":"a","width":1,"height":1,"bitmap":"gA=="},)"
              R"("artwork_placement":"frame","artwork_size_mm":6.0,"artwork_frame_mm":0.5})");
    // The written form must be readable in both modes and give an equal profile, so repeated
    // loading and saving does not drift.
    EXPECT_EQ(*read(compact(*profile), source), *profile);
  }
}

TEST(PrintProfile, ArrayForm) {
  // Array elements fill the fields in written order, and the ones past the end keep their
  // defaults. Inserting a field in the middle of the table would shift the meaning of such arrays.
  auto profile = read(R"(["Этикетки",60])", Source::text);
  state::PrintProfile expected;
  expected.printer = "Этикетки";
  expected.width_mm = 60.0;
  EXPECT_EQ(*profile, expected);
  // The record has 20 fields, so the final 1 is one element too many. Adding a field to the
  // profile means updating this list.
  const std::string twenty_one = R"(["",58,40,203,"driver","barcode",true,0,0,false,true,85,)"
                                 R"(true,"arial","П-","plain",null,"right",14,2,1])";
  EXPECT_EQ(read(twenty_one, Source::value).error(),
            "invalid length 21, expected fewer elements in array");
  EXPECT_FALSE(read(twenty_one, Source::text));
  // Cuts the last three characters, ",1]", and closes the array again. The remaining 20 elements
  // spell out the defaults, which shows that only the extra element caused the refusal.
  EXPECT_EQ(*read(twenty_one.substr(0, twenty_one.size() - 3) + "]", Source::text),
            state::PrintProfile{});
}

// One bad field fails the whole profile; it does not fall back to the default for that field. The
// messages are compared in full because their wording is part of the contract.
TEST(PrintProfile, RefusedValues) {
  struct Case {
    std::string_view text;
    std::string_view message;  // from a parsed value: no position
  };
  // A wrong kind of value gives "invalid type" and a right kind out of range gives "invalid
  // value": 300.0 is refused for dpi although it is whole, while 4294967296 is an integer one past
  // the u32 maximum. Names are matched by exact case. Two choices are joined with "or", longer
  // lists begin with "one of". The artwork refuses unknown keys even though the profile around it
  // skips them.
  const Case cases[] = {
      {R"({"dpi":300.0})", "invalid type: floating point `300.0`, expected u32"},
      {R"({"dpi":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"dpi":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"number_scale":"85"})", "invalid type: string \"85\", expected u32"},
      {R"({"width_mm":"58"})", "invalid type: string \"58\", expected f64"},
      {R"({"printer":null})", "invalid type: null, expected a string"},
      {R"({"rotate":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"method":"TSPL"})", "unknown variant `TSPL`, expected `driver` or `tspl`"},
      {R"({"number_font":"Arial"})", "unknown variant `Arial`, expected `arial` or `consolas`"},
      {R"({"label_style":"fancy"})",
       "unknown variant `fancy`, expected one of `plain`, `corner`, `contrast`, `frame`, "
       "`ticket`, `custom`"},
      {R"({"artwork_placement":"top"})",
       "unknown variant `top`, expected one of `right`, `center`, `left`, `frame`"},
      {R"({"code_mode":{"none":null,"barcode":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"code_mode":null})", "invalid type: null, expected string or map"},
      {R"({"artwork":{"name":"a","width":1,"height":1,"bitmap":"","dpi":1}})",
       "unknown field `dpi`, expected one of `name`, `width`, `height`, `bitmap`"},
      {R"("plain")", "invalid type: string \"plain\", expected struct PrintProfile"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text, Source::value).error(), c.message) << c.text;
}

TEST(PrintProfile, RepeatedKeyFromTextFailsFromValueTakesTheLast) {
  const std::string_view text = R"({"printer":"a","dpi":300,"printer":"b"})";
  // Column 34 is the closing quote of the second "printer". Text mode stops there, before reading
  // its value.
  EXPECT_EQ(read(text, Source::text).error(), "duplicate field `printer` at line 1 column 34");
  EXPECT_EQ(read(text, Source::value)->printer, "b");
}

TEST(PrintProfile, TextMessagesCarryPositions) {
  // The column counts within the line: two spaces, the key, the colon and a space take 12
  // characters, and "Driver" with its quotes ends at 20.
  EXPECT_EQ(read("{\n  \"method\": \"Driver\"\n}", Source::text).error(),
            "unknown variant `Driver`, expected `driver` or `tspl` at line 2 column 20");
  // In text mode a number cannot begin an enumeration, so the message is the parser's general one
  // and does not list the variants.
  EXPECT_EQ(read(R"({"method":7})", Source::text).error(), "expected value at line 1 column 11");
}

TEST(PrintProfile, IndentedFormNestsUnderItsKey) {
  // The profile is written as a value after an open key, so the caller owns the outer object and
  // must supply the key and close the object itself.
  json::Writer out(true);
  out.begin_object();
  out.key("ozon");
  state::write_print_profile(out, state::PrintProfile{});
  out.end_object();
  const std::string text = out.take();
  EXPECT_TRUE(
      text.starts_with("{\n  \"ozon\": {\n    \"printer\": \"\",\n    \"width_mm\": 58.0,\n"))
      << text;
  // The profile's keys sit at four spaces, one level deeper than "ozon". The last key is followed
  // by no comma, and the text ends without a line break.
  EXPECT_TRUE(text.ends_with(",\n    \"artwork_frame_mm\": 2.0\n  }\n}")) << text;
}

}  // namespace
