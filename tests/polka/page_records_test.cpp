// The records the extension posts: what reads, what is refused.
#include <gtest/gtest.h>

#include "polka/shelf.h"

namespace {

// A snapshot around one item with `item_tail` after its four texts, or around a whole body.
std::string with_item(const std::string& item_tail) {
  // The item is left open after the shelf, so a tail must start with a comma. It may also close
  // this item and add more, as long as it leaves the last one open for the final brackets.
  return R"({"ready":true,"pvz":"ПВЗ 1","totalRows":1,"pendingRows":1,"items":[)"
         R"({"id":"A","status":"Не выполнено","name":"Мяч","shelf":"Ozon Полка-3")" +
         item_tail + "}]}";
}

TEST(ReadPolkaSnapshot, AcceptsAndRefuses) {
  struct Case {
    std::string body;
    bool reads;
  };
  // Fields may not repeat, and the snapshot itself takes no unknown ones, while an item may carry
  // extras such as a barcode. Only white space may follow the body. Row counts read up to
  // 18446744073709551615, the largest 64-bit value, and one more is refused. Remaining seconds
  // must be written as an integer: 12.0 and 1e3 are refused although whole, as is
  // 9223372036854775808, one past the signed maximum. The byte FF is not valid UTF-8.
  const Case cases[] = {
      {R"({"ready":true,"pvz":"","totalRows":0,"pendingRows":0,"items":[]})", true},
      {R"({"ready":false,"pvz":"","totalRows":0,"pendingRows":0,"items":[]})"
       "\n",
       true},
      {R"({"ready":false,"pvz":"","totalRows":0,"pendingRows":0,"items":[]} x)", false},
      {R"({"ready":false,"pvz":"","totalRows":0,"pendingRows":0,"items":[],"debug":{}})", false},
      {R"({"ready":false,"pvz":"","totalRows":0,"pendingRows":0,"items":[],"diagnostic":null})",
       false},
      {R"({"ready":1,"pvz":"","totalRows":0,"pendingRows":0,"items":[]})", false},
      {R"({"ready":true,"pvz":"","totalRows":-1,"pendingRows":0,"items":[]})", false},
      {R"({"ready":true,"pvz":"","totalRows":2.5,"pendingRows":0,"items":[]})", false},
      {R"({"ready":true,"pvz":"","totalRows":"2","pendingRows":0,"items":[]})", false},
      {R"({"ready":true,"pvz":"","totalRows":18446744073709551615,"pendingRows":0,"items":[]})",
       true},
      {R"({"ready":true,"pvz":"","totalRows":18446744073709551616,"pendingRows":0,"items":[]})",
       false},
      {R"({"ready":true,"pvz":"","totalRows":1,"pendingRows":0,"pendingRows":0,"items":[]})",
       false},
      {R"({"ready":true,"pvz":"","totalRows":1,"pendingRows":0})", false},
      {R"({"ready":true,"pvz":"","totalRows":1,"pendingRows":0,"items":{}})", false},
      {R"([true,"",0,0,0,"",[]])", false},
      {"", false},
      {"{\"ready\":true,\"pvz\":\"\xFF\",\"totalRows\":1,\"pendingRows\":0,\"items\":[]}", false},
      {with_item(R"(,"barcode":"123","photo":{"url":[1,2]})"), true},
      {with_item(R"(,"remainingSeconds":12.0)"), false},
      {with_item(R"(,"remainingSeconds":1e3)"), false},
      {with_item(R"(,"remainingSeconds":"12")"), false},
      {with_item(R"(,"remainingSeconds":9223372036854775808)"), false},
      {with_item(R"(,"id":"B")"), false},
      {R"({"ready":true,"pvz":"","totalRows":1,"pendingRows":1,"items":[{"id":"A"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(polka::read_polka_snapshot(c.body).has_value(), c.reads);
  }
}

TEST(ReadPolkaSnapshot, ValuesAndDefaults) {
  // The tail closes item A, adds B whole and leaves C open for `with_item` to close.
  auto snapshot = polka::read_polka_snapshot(with_item(
      R"(,"remainingSeconds":-5}, {"id":"B","status":"Выполнено","name":"",)"
      R"("shelf":"","remainingSeconds":null},)"
      R"({"id":"C","status":"s","name":"n","shelf":"","remainingSeconds":-9223372036854775808)"));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->ready);
  EXPECT_EQ(snapshot->pvz, "ПВЗ 1");
  // The body announces one row and holds three items: the reader does not compare the two.
  EXPECT_EQ(snapshot->total_rows, 1u);
  EXPECT_EQ(snapshot->pending_rows, 1u);
  // The body has neither incomplete rows nor a diagnostic; left out, they read as 0 and empty
  // text. A diagnostic given as null is refused instead.
  EXPECT_EQ(snapshot->incomplete_rows, 0u);
  EXPECT_EQ(snapshot->diagnostic, "");
  ASSERT_EQ(snapshot->items.size(), 3u);
  // A negative time reads here; it is taking the snapshot into the shelf that refuses it.
  EXPECT_EQ(snapshot->items[0],
            (polka::Item{"A", "Не выполнено", "Мяч", "Ozon Полка-3", std::int64_t{-5}}));
  // For the remaining time null means the same as leaving the field out, which the end of this
  // test checks.
  EXPECT_EQ(snapshot->items[1].remaining_seconds, std::nullopt);
  EXPECT_EQ(snapshot->items[2].remaining_seconds, INT64_MIN);

  auto absent = polka::read_polka_snapshot(with_item(""));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->items[0].remaining_seconds, std::nullopt);
}

TEST(ReadPolkaSnapshot, RefusalNamesTheFault) {
  auto unknown = polka::read_polka_snapshot(
      R"({"ready":true,"pvz":"","totalRows":0,"pendingRows":0,"items":[],"debug":1})");
  ASSERT_FALSE(unknown);
  // Just the part naming the field is looked for, so the words around it may change.
  EXPECT_NE(unknown.error().find("unknown field `debug`"), std::string::npos) << unknown.error();
  auto twice = polka::read_polka_snapshot(
      R"({"ready":true,"pvz":"","totalRows":0,"pendingRows":0,"pendingRows":0,"items":[]})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `pendingRows`"), std::string::npos);
}

TEST(ReadVoiceResult, AcceptsAndRefuses) {
  struct Case {
    std::string body;
    bool reads;
  };
  // Both fields are needed, in either order, with no others and no repeats. A line end after the
  // object is allowed, and "true" in quotes is not a boolean.
  const Case cases[] = {
      {R"({"id":"p1","ok":true})", true},
      {R"({"ok":false,"id":"p1"})"
       "\r\n",
       true},
      {R"({"id":"p1","ok":true,"at":5})", false},
      {R"({"id":"p1"})", false},
      {R"({"id":"p1","ok":"true"})", false},
      {R"({"id":1,"ok":true})", false},
      {R"({"id":"p1","ok":true,"ok":true})", false},
      {R"(["p1",true])", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(polka::read_voice_result(c.body).has_value(), c.reads);
  }
  // With the fields swapped in the body, the values must still land in the right members.
  EXPECT_EQ(polka::read_voice_result(R"({"ok":false,"id":"p1"})"),
            (polka::VoiceResult{"p1", false}));
}

}  // namespace
