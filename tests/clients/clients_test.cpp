// "clients.json": reading, the exact written layout and owner-only access.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clients/clients.h"
#include "support/testing.h"

namespace {

using kvtest::TempDir;
using kvtest::write_file;

// The first read runs before anything is written at the path: a missing file gives an empty list,
// not an error, just as "[]" does.
TEST(ReadClientsJson, AcceptsWhatTheFormatAllows) {
  TempDir dir;
  const auto path = dir / "clients.json";
  EXPECT_TRUE(clients::read_clients_json(path)->empty());
  write_file(path, "[]");
  EXPECT_TRUE(clients::read_clients_json(path)->empty());
  // Keys may come in another order, and an unknown key such as "note" is skipped. Empty names and
  // tokens pass, two entries may share the id "a", and paired_at takes -1 as well as the largest
  // signed 64-bit integer.
  write_file(path,
             R"([{"paired_at": -1, "token": "x", "name": "", "id": "a", "note": {"any": [1]}},
                 {"id": "a", "name": "B", "token": "", "paired_at": 9223372036854775807}])");
  auto list = clients::read_clients_json(path);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].paired_at, -1);
  EXPECT_EQ((*list)[1].name, "B");
}

TEST(ReadClientsJson, RefusesTheWholeFile) {
  TempDir dir;
  const auto path = dir / "clients.json";
  const std::string message =
      "Не удалось прочитать " + path.string() + ". Сохраните файл для восстановления.";
  const std::string client = R"("id": "a", "name": "n", "token": "t")";
  // One faulty client refuses the list. The texts cover an empty file (unlike a missing one), a
  // wrong outer type, text after the array, paired_at absent or not a whole number, a repeated key
  // and clients that are not objects.
  for (const std::string& text : std::vector<std::string>{
           "", "{}", "[] x", "[1]", "[{" + client + "}]", "[{" + client + R"(, "paired_at": 1.5}])",
           "[{" + client + R"(, "paired_at": "1"}])", "[{" + client + R"(, "paired_at": null}])",
           "[{" + client + R"(, "id": "b", "paired_at": 1}])", "[[\"a\", \"n\", \"t\", 1]]"}) {
    SCOPED_TRACE(text);
    write_file(path, text);
    auto list = clients::read_clients_json(path);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), message);
  }
}

TEST(WriteClientsJson, LayoutAndAccess) {
  TempDir dir;
  const auto path = dir / "clients.json";
  ASSERT_TRUE(clients::write_clients_json(path, {}));
  EXPECT_EQ(kvtest::read_file(path), "[]");
  // This write replaces the "[]" from above. Cyrillic stays as plain UTF-8, the quote is escaped,
  // and no newline follows the closing bracket.
  ASSERT_TRUE(clients::write_clients_json(
      path, {{"a", "Кавител · браузер", "t1", 5}, {"b", "x\"y", "t2", 6}}));
  EXPECT_EQ(kvtest::read_file(path),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"Кавител · браузер\",\n"
            "    \"token\": \"t1\",\n    \"paired_at\": 5\n  },\n  {\n    \"id\": \"b\",\n"
            "    \"name\": \"x\\\"y\",\n    \"token\": \"t2\",\n    \"paired_at\": 6\n  }\n]");
#ifndef _WIN32  // on Windows the user profile's access list keeps it the user's own
  struct stat info {};
  // st_mode also carries the file type, so the mask below leaves just the permission bits.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // the file holds bearer tokens
#endif
}

}  // namespace
