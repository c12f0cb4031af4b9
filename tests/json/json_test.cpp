/*
 * Exercises the JSON reader, value type and writer through plain text in and out. The reader tests
 * pin exact error sentences with their line and column, then number kinds, escapes and the
 * positions stored on values. The element-by-element reader is held against the whole-text parse
 * as its reference, so both must agree on values and failures. The writer tests compare exact
 * bytes, and several parse the output again to show that nothing was lost.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Text that parses by mistake comes back as "(no error)", so a missing refusal shows up as a plain
// string mismatch.
std::string parse_error(std::string_view text) {
  auto result = json::parse(text);
  return result ? std::string("(no error)") : result.error();
}

TEST(JsonReader, RefusesMalformedTextWithPosition) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nux", "expected ident at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\"\xC3\x28\"]", "invalid unicode code point at line 1 column 5"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonReader, LimitsNestingTo128Levels) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  // Column 129 shows that the refusal falls on the first bracket past the limit, not at the end of
  // the text.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string very_deep(100000, '[');  // must not exhaust the stack
  EXPECT_FALSE(json::parse(very_deep).has_value());
}

// 18446744073709551615 is the largest 64-bit unsigned value; one more no longer fits and becomes a
// float. An exponent also makes a float, even where the value is whole, as in 1e2. Underflow is
// accepted as zero, unlike overflow, which is refused.
TEST(JsonReader, KeepsIntegersApartFromFloats) {
  auto v =
      json::parse("[0, -5, 18446744073709551615, 18446744073709551616, 2.5, 1e2, -0.0, 1e-400]");
  ASSERT_TRUE(v.has_value());
  const auto& a = v->as_array();
  EXPECT_TRUE(a[0].is_integer());
  EXPECT_EQ(a[1].as_signed(), -5);
  EXPECT_EQ(a[2].as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[3].is_float());
  EXPECT_EQ(a[4].as_double(), 2.5);
  EXPECT_TRUE(a[5].is_float());
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(a[6].as_double()));
  EXPECT_EQ(a[7].as_double(), 0.0);
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
  // The raw literal leaves the escapes for the reader to decode. The surrogate pair must join into
  // one code point of four UTF-8 bytes, F0 9F 98 80.
  auto v = json::parse(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00Ж")");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80Ж");
}

// Element by element, the reader must see what `parse` gives, positions included, and fail
// where it fails: a list is handed out before the reader knows the text is whole.
TEST(JsonReader, HandsOutTheOutermostElementsAsParseReadsThem) {
  struct Case {
    const char* text;
    std::size_t handed;  // elements handed out before the answer
  } cases[] = {
      {"[]", 0},
      {" [1, [2, [3]], {\"a\": [4]}, \"x\"]\n", 4},
      {"{\"a\": [1, 2]}", 0},
      {"7", 0},
      {"[1, 2] 3", 2},
      {"[1, 2,", 2},
      {"[1, \"\xff\"]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<json::Value> handed;
    // Each element is copied, so the later comparison does not depend on how long the reader keeps
    // it. An empty result tells the reader to go on.
    auto value = json::parse_each(c.text, [&](const json::Value& element) {
      handed.push_back(element);
      return std::expected<void, std::string>();
    });
    auto whole = json::parse(c.text);
    ASSERT_EQ(value.has_value(), whole.has_value());
    EXPECT_EQ(handed.size(), c.handed);
    if (!whole) {
      EXPECT_EQ(value.error(), whole.error());
      continue;
    }
    // Only an outermost list is handed out in pieces; any other value is returned whole, lists
    // inside it included.
    if (!whole->is_array()) {
      EXPECT_EQ(*value, *whole);
      continue;
    }
    // The elements went to the callback, so the returned list is empty.
    EXPECT_TRUE(value->as_array().empty());
    ASSERT_EQ(handed, whole->as_array());
    for (std::size_t i = 0; i < handed.size(); ++i) {
      EXPECT_EQ(handed[i].start.column, whole->as_array()[i].start.column);
      EXPECT_EQ(handed[i].end.line, whole->as_array()[i].end.line);
    }
  }
  // A refusal of the reader ends the reading and is the answer.
  int seen = 0;
  // The second call refuses, so the third element must not be handed out.
  auto refused = json::parse_each("[1, 2, 3]", [&](const json::Value&) {
    return ++seen == 2 ? std::unexpected(std::string("no")) : std::expected<void, std::string>();
  });
  EXPECT_EQ(refused, std::unexpected(std::string("no")));
  EXPECT_EQ(seen, 2);
}

TEST(JsonReader, RecordsPositionsOfValuesAndKeys) {
  auto v = json::parse("{\n  \"a\": [1],\n  \"a\": \"x\"\n}");
  ASSERT_TRUE(v.has_value());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 2u);  // repeated keys are kept for the record readers
  EXPECT_EQ(members[0].key_end.line, 2u);
  EXPECT_EQ(members[0].key_end.column, 5u);
  EXPECT_EQ(members[0].value.start.column, 7u);
  EXPECT_EQ(members[0].value.end.column, 10u);
  EXPECT_EQ(members[1].value.end.line, 3u);
  EXPECT_EQ(members[1].value.end.column, 10u);
  EXPECT_EQ(v->end.line, 4u);
  EXPECT_EQ(v->end.column, 1u);
  EXPECT_EQ(v->find("a")->as_string(), "x");
}

TEST(JsonValue, NormalizedKeepsLastKeySortedWithoutPositions) {
  // The first "b" is dropped in favour of 3, and sorting reaches the nested object too.
  auto v = json::parse(R"({"b":1,"a":{"z":1,"y":2},"b":3})");
  ASSERT_TRUE(v.has_value());
  auto n = v->normalized();
  EXPECT_EQ(json::write_compact(n), R"({"a":{"y":2,"z":1},"b":3})");
  EXPECT_FALSE(n.as_object()[0].value.start.known());
}

// Scalars are described with their value, and strings with their escapes; lists and objects give
// only their kind.
TEST(JsonValue, DescribesFoundValues) {
  EXPECT_EQ(json::Value(true).describe(), "boolean `true`");
  EXPECT_EQ(json::Value(-3).describe(), "integer `-3`");
  EXPECT_EQ(json::Value(300.0).describe(), "floating point `300.0`");
  EXPECT_EQ(json::Value("a\"b").describe(), "string \"a\\\"b\"");
  EXPECT_EQ(json::Value().describe(), "null");
  EXPECT_EQ(json::Value(json::Array{}).describe(), "sequence");
  EXPECT_EQ(json::Value(json::Object{}).describe(), "map");
}

// The rows sit on both sides of the switch to exponent form: 1e15 is written in full but 1e16 is
// not, and 0.00001 is but 1e-7 is not. JSON has no infinity or NaN, so both become null.
TEST(JsonWriter, WritesFloatsInShortestFormWithFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {58.0, "58.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {2.25, "2.25"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_float(out, c.value);
    EXPECT_EQ(out, c.text);
    // Null would not read back as a number, so only finite values make the round trip.
    if (std::isfinite(c.value)) {
      auto back = json::parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      EXPECT_EQ(back->as_double(), c.value) << out;
    }
  }
}

TEST(JsonWriter, EscapesOnlyWhatMustBe) {
  EXPECT_EQ(json::quote("a\"\\/\b\t\n\f\r\x1b\x1f\x7fЖ"),
            "\"a\\\"\\\\/\\b\\t\\n\\f\\r\\u001b\\u001f\x7fЖ\"");
}

TEST(JsonWriter, EscapesAtEveryPlaceOfALongText) {
  for (char special : {'"', '\\', '\n', '\x01'}) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'a');
      text[at] = special;
      std::string quoted = json::quote(text);
      auto back = json::parse(quoted);
      ASSERT_TRUE(back.has_value()) << quoted;
      EXPECT_EQ(back->as_string(), text);
      EXPECT_EQ(quoted.size(), 24u + 2 + (special == '\x01' ? 5 : 1));
    }
  }
}

// Empty lists and objects stay on one line even in the pretty form, and no line feed follows the
// last brace.
TEST(JsonWriter, PrettyFormIsExact) {
  json::Object inner{{"x", json::Value(1), {}, {}}};
  json::Object top{{"a", json::Value(json::Array{json::Value(1.0), json::Value("s")}), {}, {}},
                   {"b", json::Value(json::Object{}), {}, {}},
                   {"c", json::Value(json::Array{}), {}, {}},
                   {"d", json::Value(std::move(inner)), {}, {}},
                   {"e", json::Value(), {}, {}}};
  EXPECT_EQ(json::write_pretty(json::Value(top)),
            "{\n  \"a\": [\n    1.0,\n    \"s\"\n  ],\n  \"b\": {},\n  \"c\": [],\n"
            "  \"d\": {\n    \"x\": 1\n  },\n  \"e\": null\n}");
  EXPECT_EQ(json::write_compact(json::Value(top)),
            R"({"a":[1.0,"s"],"b":{},"c":[],"d":{"x":1},"e":null})");
  EXPECT_EQ(json::write_pretty(json::Value(json::Array{})), "[]");
}

TEST(JsonWriter, RoundTripsParsedDocuments) {
  // The text is already in the writer's own form, with no spaces, a raw "ü" and an escaped control
  // character, so the output can be compared byte for byte.
  const char* text = R"({"a":[1,-2,3.5,"ü",true,false,null],"b":{"c":"\u0001"}})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::write_compact(*v), text);
}

}  // namespace
