// The record reading machinery: messages, positions, text and value modes.
#include "json/record.h"

#include <gtest/gtest.h>

#include "json/utf8.h"

namespace {

// A text that does not parse is recorded as a failure, but the helper still returns a default
// value, so the remaining cases of the test can run.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Reads {"n": ...} as one u32 field from text, giving the message.
std::string u32_message(std::string_view text) {
  auto number = json::read_u32(*parsed(text).find("n"));
  return number ? "ok" : number.error();
}

// Scalars are reported at their last character, because they must be read in full before they can
// be judged. In {"n":"x"} the string covers columns 6 to 8, so the column is 8. Arrays and objects
// are refused before they are entered, so the column is the number of characters before the
// bracket: 5 for {"n":[1]}.
TEST(RecordScalars, MessagesPointAfterScalarsAndAtContainers) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The message shows the value as read, not as spelled, so 1e2 appears as 100.0. Being whole does
  // not make it an integer. The two accepted cases are the ends of the u32 range, and 4294967296
  // is one past the upper end.
  const Case cases[] = {
      {R"({"n":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 8"},
      {R"({"n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"n":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {R"({"n":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"n":300.0})", "invalid type: floating point `300.0`, expected u32 at line 1 column 10"},
      {R"({"n":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {R"({"n":null})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"n":[1]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {"{\n  \"n\": {}\n}", "invalid type: map, expected u32 at line 2 column 7"},
      {"{\n  \"n\": true\n}", "invalid type: boolean `true`, expected u32 at line 2 column 11"},
      {R"({"n":4294967295})", "ok"},
      {R"({"n":0})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(u32_message(c.text), c.message) << c.text;
}

TEST(RecordScalars, OtherTypesNameWhatTheyExpect) {
  // This is 2 to the power 63, one more than the largest i64. It still parses, so the message can
  // quote it exactly. The smallest i64 has the same digits after its minus sign and is accepted
  // below.
  const json::Value big = parsed("9223372036854775808");
  EXPECT_EQ(json::read_i64(big).error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(*json::read_i64(parsed("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(json::read_u8(parsed("256")).error(),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  // A fractional field accepts an integer, but the reverse does not hold: 300.0 is refused for u32
  // above. Texts are not converted to numbers, and 0 is not taken for false.
  EXPECT_EQ(*json::read_f64(parsed("60")), 60.0);
  EXPECT_EQ(json::read_f64(parsed("\"60\"")).error(),
            "invalid type: string \"60\", expected f64 at line 1 column 4");
  EXPECT_EQ(json::read_bool(parsed("0")).error(),
            "invalid type: integer `0`, expected a boolean at line 1 column 1");
  // A value built in memory has no position.
  EXPECT_EQ(json::read_string(json::Value(nullptr)).error(),
            "invalid type: null, expected a string");
}

// A variant is identified by its position in this list, so the order carries meaning: "qr_left" is
// 2.
constexpr std::string_view kTexts[] = {"none", "barcode", "qr_left"};

// Turns the index into text so that successes and messages can be compared the same way.
std::string variant(const json::Value& value, json::Source source) {
  auto index = json::read_variant(value, kTexts, source);
  return index ? std::to_string(*index) : index.error();
}

TEST(RecordVariants, TextAndValueModes) {
  using json::Source;
  // A variant can be written as a string or as an object with the name as its only key and null as
  // the value. Both give the same index.
  EXPECT_EQ(variant(parsed(R"("qr_left")"), Source::text), "2");
  EXPECT_EQ(variant(parsed(R"({"qr_left":null})"), Source::text), "2");
  EXPECT_EQ(variant(parsed(R"({"qr_left":null})").normalized(), Source::value), "2");
  EXPECT_EQ(variant(parsed(R"("QR_LEFT")"), Source::text),
            "unknown variant `QR_LEFT`, expected one of `none`, `barcode`, `qr_left` at line 1 "
            "column 9");
  EXPECT_EQ(variant(json::Value("x"), Source::value),
            "unknown variant `x`, expected one of `none`, `barcode`, `qr_left`");
  // From text only a string or an object can begin a variant.
  EXPECT_EQ(variant(parsed(" 5"), Source::text), "expected value at line 1 column 2");
  // Value mode judges a value that already exists, so it can name both its type and what was
  // expected. Text mode, one case above, stops at the first character.
  EXPECT_EQ(variant(json::Value(5), Source::value),
            "invalid type: integer `5`, expected string or map");
  // No key and two keys are the same fault here, because exactly one key must name the variant.
  EXPECT_EQ(variant(parsed("{}").normalized(), Source::value),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(variant(parsed(R"({"none":null,"barcode":null})").normalized(), Source::value),
            "invalid value: map, expected map with a single key");
  // These variants carry no data, so the value beside the name must be null, which the message
  // calls a unit. The name itself was accepted, and the column points at the 1.
  EXPECT_EQ(variant(parsed(R"({"none":1})"), Source::text),
            "invalid type: integer `1`, expected unit at line 1 column 9");
  EXPECT_EQ(variant(parsed(R"({"nope":null})"), Source::text),
            "unknown variant `nope`, expected one of `none`, `barcode`, `qr_left` at line 1 column "
            "7");
}

// The flag marks a required field: "id" and "size" must be present, while "name" may be missing.
// The position in this list is the index passed to the callback and also the order of elements in
// the array form.
constexpr json::Field kFields[] = {{"id", true}, {"name"}, {"size", true}};
// The strict and the loose type share the same fields and differ only in how they treat unknown
// keys, so a difference between their results comes from that setting alone.
constexpr json::RecordType kStrict{
    .name = "struct Thing", .fields = kFields, .refuse_unknown = true};
constexpr json::RecordType kLoose{.name = "struct Thing", .fields = kFields};

// Reads a record of three string fields, collecting "key=value" pairs.
std::string record(const json::Value& value, const json::RecordType& type, json::Source source) {
  std::string seen;
  // The reader calls back once per known field with its index and value, and the pairs are
  // collected in the order of the calls. The resulting string therefore shows the order of reading
  // as well as the contents.
  auto read = json::read_record(value, type, source, [&](std::size_t index, const json::Value& v) {
    auto text = json::read_string(v);
    // An error returned from the callback ends the reading and becomes the result of the whole
    // record. The pairs collected so far are then dropped.
    if (!text) return std::expected<void, std::string>(std::unexpected(text.error()));
    seen += std::string(kFields[index].key) + "=" + *text + ";";
    return std::expected<void, std::string>();
  });
  return read ? seen : read.error();
}

TEST(RecordFields, ObjectsInTextMode) {
  using json::Source;
  // Text mode follows the order of the text, not of the field list, so "size" comes first. The
  // missing "name" is no fault, because it is not required.
  EXPECT_EQ(record(parsed(R"({"size":"1","id":"a"})"), kStrict, Source::text), "size=1;id=a;");
  EXPECT_EQ(record(parsed(R"({"id":"a","note":1})"), kStrict, Source::text),
            "unknown field `note`, expected one of `id`, `name`, `size` at line 1 column 16");
  // An unknown value is skipped as a whole, including its nested array and object, and reading
  // continues with the next key.
  EXPECT_EQ(record(parsed(R"({"id":"a","note":[1,{}],"size":"2"})"), kLoose, Source::text),
            "id=a;size=2;");
  EXPECT_EQ(record(parsed(R"({"id":"a","id":"b"})"), kStrict, Source::text),
            "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(record(parsed("{\"id\":\"a\"\n }"), kStrict, Source::text),
            "missing field `size` at line 2 column 2");
  EXPECT_EQ(record(parsed(R"("x")"), kStrict, Source::text),
            "invalid type: string \"x\", expected struct Thing at line 1 column 3");
}

TEST(RecordFields, ObjectsInValueMode) {
  using json::Source;
  // The last of repeated keys counts and keys come in byte order.
  EXPECT_EQ(
      record(parsed(R"({"size":"1","id":"a","id":"b"})").normalized(), kStrict, Source::value),
      "id=b;size=1;");
  // The normalized value no longer carries positions, so the same kind of message ends after the
  // field name.
  EXPECT_EQ(record(parsed(R"({"size":"1"})").normalized(), kStrict, Source::value),
            "missing field `id`");
}

TEST(RecordFields, Arrays) {
  using json::Source;
  // Elements are matched to the field list by position: the first is "id", the second "name", the
  // third "size".
  EXPECT_EQ(record(parsed(R"(["a","b","c"])"), kStrict, Source::text), "id=a;name=b;size=c;");
  // The third field is required, so two elements are too few. The column is that of the closing
  // bracket, where the array turned out to be short.
  EXPECT_EQ(record(parsed(R"(["a","b"])"), kStrict, Source::text),
            "invalid length 2, expected struct Thing with 3 elements at line 1 column 9");
  // In text mode the extra element is found when a closing bracket was due, so the position is the
  // start of "d" at column 14. Value mode knows the full length and reports that instead.
  EXPECT_EQ(record(parsed(R"(["a","b","c","d"])"), kStrict, Source::text),
            "trailing characters at line 1 column 14");
  EXPECT_EQ(record(parsed(R"(["a","b","c","d"])").normalized(), kStrict, Source::value),
            "invalid length 4, expected fewer elements in array");
  // The elements are read before the length is judged.
  EXPECT_EQ(record(parsed(R"(["a",1,"c","d"])"), kStrict, Source::text),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

// A record declared as one table: scalars by type, an enumeration, a nested record, a field
// with functions of its own. The table alone gives the keys read and the order written.
enum class Shade { light, dark };
// The texts must stand in the order of the enumeration, because the index found here becomes its
// value. Swapping them would read "light" as dark without any error.
constexpr std::string_view kShadeTexts[] = {"light", "dark"};
// The second argument is the wording used when the value is not a string. With this type the
// object form of a variant is refused, as the case with {"dark":null} shows.
constexpr json::EnumType<Shade> kShade{kShadeTexts, "a string"};

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};
// The initial values double as the defaults for missing keys. They differ from zero and from
// Size's own values, so a test can tell a default of this record from a default of the nested one.
struct Part {
  std::string id;
  std::optional<std::int64_t> at;
  Shade shade = Shade::dark;
  Size size{1, 2};
  std::string upper = "A";
};

// Strictness is set per record: Size refuses unknown keys even though the Part that contains it
// skips them. Size is also left open to the array form, which Part turns off.
const json::Record<Size> kSize("struct Size", {.refuse_unknown = true},
                               {json::field("w", &Size::w), json::field("h", &Size::h)});
// Only "id" is required. The table refers to kSize, so that one is defined first. The field
// "upper" brings its own reader and writer, and the writer appends "!", which makes it visible in
// the output that the custom function was used.
const json::Record<Part> kPart(
    "struct Part", {.allow_array = false},
    {json::field("id", &Part::id, json::required), json::field("at", &Part::at),
     json::field("shade", &Part::shade, kShade), json::field("size", &Part::size, kSize),
     json::field(
         "upper", &Part::upper,
         [](const json::Value& v, json::Source) { return json::read_string(v); },
         [](json::Writer& out, const std::string& text) { out.value(text + "!"); })});

std::string part_text(std::string_view text) {
  auto part = kPart.read(parsed(text), json::Source::text);
  if (!part) return part.error();
  json::Writer out(false);
  kPart.write(out, *part);
  return out.take();
}

TEST(RecordTables, ReadAndWriteFollowTheTable) {
  // Missing keys keep the initial values; unknown ones are skipped here; the order written is
  // the table's.
  EXPECT_EQ(part_text(R"({"shade":"light","x":[1],"id":"p","size":[3,4]})"),
            R"({"id":"p","at":null,"shade":"light","size":{"w":3,"h":4},"upper":"A!"})");
  // Size is read from its own initial values, not from those in Part: w was 2nd to none in the
  // text yet becomes 0, although Part starts with w = 1.
  EXPECT_EQ(part_text(R"({"id":"p","at":-5,"upper":"B","size":{"h":7}})"),
            R"({"id":"p","at":-5,"shade":"dark","size":{"w":0,"h":7},"upper":"B!"})");
  // The refusals of the nested records and fields, each from where it is found.
  EXPECT_EQ(part_text(R"({"at":1})"), "missing field `id` at line 1 column 8");
  EXPECT_EQ(part_text(R"({"id":"p","id":"q"})"), "duplicate field `id` at line 1 column 14");
  // The error comes from the nested record, but the column still counts from the start of the
  // whole text, so a message can be located without knowing the nesting.
  EXPECT_EQ(part_text(R"({"id":"p","size":{"d":1}})"),
            "unknown field `d`, expected `w` or `h` at line 1 column 21");
  EXPECT_EQ(part_text(R"({"id":"p","at":"1"})"),
            "invalid type: string \"1\", expected i64 at line 1 column 18");
  EXPECT_EQ(part_text(R"({"id":"p","shade":{"dark":null}})"),
            "invalid type: map, expected a string at line 1 column 18");
  // The column is 18, the colon before the value, while the string itself ends at 24. This differs
  // from json::read_variant, which reports an unknown string at its closing quote.
  EXPECT_EQ(part_text(R"({"id":"p","shade":"Dark"})"),
            "unknown variant `Dark`, expected `light` or `dark` at line 1 column 18");
  // The array is refused before it is entered and no character stands before the bracket, which
  // gives column 0.
  EXPECT_EQ(part_text(R"(["p"])"),
            "invalid type: sequence, expected struct Part at line 1 column 0");
}

TEST(Utf8, RepairsWhatIsNotUtf8) {
  EXPECT_EQ(utf8::repaired("/home/Иван/a"), "/home/Иван/a");
  // 0xFF is replaced by one mark, the pair D0 98 is the letter U+0418 and stays, and the final D0
  // lacks its second byte and is replaced too.
  EXPECT_EQ(utf8::repaired("a\xFF\xD0\x98\xD0"), "a\uFFFD\u0418\uFFFD");
  // The sequence E2 82 lacks its third byte and becomes a single mark, while C0 AF is an overlong
  // form whose two bytes are replaced separately. The literal is split before "A" because A is a
  // hexadecimal digit and would otherwise be taken into the escape.
  EXPECT_EQ(utf8::repaired("\xE2\x82"
                           "A\xC0\xAF"),
            "\uFFFD\uFFFDA\uFFFD\uFFFD");
  // These bytes encode a surrogate, which UTF-8 does not allow. The check asks only that the
  // result be valid, not how many marks it has.
  EXPECT_TRUE(utf8::is_valid(utf8::repaired("\xED\xA0\x80")));
}

TEST(Utf8, CountsCharactersAndFindsControlsAndBlanks) {
  // The Cyrillic letter takes two bytes, so the text has five bytes but four characters.
  EXPECT_EQ(utf8::length("П-12"), 4u);
  EXPECT_EQ(utf8::length("\xFF\xFE"), 2u);
  // Invalid bytes count one each: two for the overlong form, three for the surrogate and one for
  // the cut letter. The length is therefore defined for any input, and bad bytes cannot hide from
  // a limit.
  EXPECT_EQ(utf8::length("\xC0\x80\xED\xA0\x80\xD0"), 6u);  // overlong, surrogate, cut short
  EXPECT_TRUE(utf8::has_control_char("a\tb"));
  // U+0085 is a control character that takes two bytes in UTF-8, so a check of single bytes below
  // 0x20 would miss it. U+00A0 lies just past that control range and is not one.
  EXPECT_TRUE(utf8::has_control_char("a\u0085"));
  EXPECT_TRUE(utf8::has_control_char("\x7F"));
  EXPECT_FALSE(utf8::has_control_char("a\u00A0b"));
  // Blank covers the wide space U+3000 and the no-break space as well as the ASCII ones, and one
  // visible character is enough to end it.
  EXPECT_TRUE(utf8::is_blank(" \u3000\u00A0\t"));
  EXPECT_FALSE(utf8::is_blank(" . "));
}

}  // namespace
