// Opening, checking and reading a Wildberries database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

#include "platform/files.h"
#include "support/testing.h"
#include "wb/wb_base.h"

namespace {

using kvtest::TempDir;

const char kNotFound[] = "Файл базы Wildberries не найден.";
const char kFormat[] =
    "Формат базы WB не поддерживается: нужны goods_in_pick_point, item_uid, cell и scanned_code.";

std::string text_of(const std::filesystem::path& path) {
  return platform::utf8_of(path);
}

// Builds a database with the given statements.
std::string make_base(const TempDir& dir, const std::string& sql,
                      const std::string& name = "wb.db") {
  const std::string path = text_of(dir.path() / platform::path_from_utf8(name));
  std::filesystem::create_directories(platform::path_from_utf8(path).parent_path());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return path;
}

const char kTable[] =
    "CREATE TABLE goods_in_pick_point (item_uid TEXT, cell, scanned_code TEXT, other INT);";

TEST(OpenWbBase, OnlyRegularFiles) {
  TempDir dir;
  for (const std::string& path :
       {std::string(), text_of(dir / "missing.db"), text_of(dir.path())}) {
    auto base = wb::open_wb_base(path);
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error(), kNotFound);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));

  kvtest::write_file(dir / "text.db", "not a database at all, just some words here");
  // SQLite opens such a file lazily; reading it then fails as a wrong format.
  auto text = wb::open_wb_base(text_of(dir / "text.db"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(wb::check_wb_schema(*text).error().text, kFormat);
}

// SQLite takes UTF-8 paths on every system; the ANSI code page would lose the user's name.
TEST(OpenWbBase, ReadsABaseBelowACyrillicUserFolder) {
  TempDir dir;
  const std::string path = make_base(
      dir, std::string(kTable) + "INSERT INTO goods_in_pick_point VALUES ('u1', 7, '', 0);",
      "Иван/AppData/Roaming/Вайлдберриз/база.db");
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(wb::check_wb_schema(*base).value(), (std::vector<wb::WbRow>{{"u1", "7", ""}}));
  EXPECT_TRUE(wb::test_wb_base(path));
}

TEST(CheckWbSchema, TablesAndRows) {
  struct Case {
    const char* name;
    std::string sql;
    std::string error;
    std::vector<wb::WbRow> rows;
  };
  const Case cases[] = {
      {"no table", "CREATE TABLE other (a);", kFormat, {}},
      {"no scanned_code", "CREATE TABLE goods_in_pick_point (item_uid, cell);", kFormat, {}},
      {"rows",
       std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES ('u1', 17, NULL, 0), ('u2', '', 'x', 0),"
           "('u3', NULL, 'y', 0), ('u4', 'A-2', 'code', 0);",
       "",
       {{"u1", "17", ""}, {"u4", "A-2", "code"}}},
      {"real, blob and NULL values as text",
       std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES (7, 1.5, 2, 0), (X'7538', X'', 'z', 0),"
           "(NULL, NULL, 'y', 0), (NULL, '', 'x', 0), ('u9', X'39', X'', 0);",
       "",
       {{"7", "1.5", "2"}, {"u9", "9", ""}}},
      {"no rowids",
       "CREATE TABLE goods_in_pick_point (item_uid TEXT PRIMARY KEY, cell, scanned_code)"
       " WITHOUT ROWID; INSERT INTO goods_in_pick_point VALUES ('b', 2, NULL), ('a', '', 'x'),"
       "('c', 3, 'y');",
       "",
       {{"b", "2", ""}, {"c", "3", "y"}}},
      {"a view",
       "CREATE TABLE t (item_uid, cell, scanned_code); CREATE VIEW goods_in_pick_point AS "
       "SELECT * FROM t; INSERT INTO t VALUES ('a', 1, 'x'), ('b', NULL, 'y');",
       "",
       {{"a", "1", "x"}}},
      {"NULL uid",
       std::string(kTable) + "INSERT INTO goods_in_pick_point VALUES (NULL, 1, '', 0);",
       "В базе WB есть запись без значения item_uid.",
       {}},
      {"cell not UTF-8",
       std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES ('u1', CAST(X'C0AF' AS TEXT), '', 0);",
       "В базе WB значение cell не в кодировке UTF-8.",
       {}},
      {"code not UTF-8",
       std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES ('u1', 1, CAST(X'FF' AS TEXT), 0);",
       "В базе WB значение scanned_code не в кодировке UTF-8.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto base = wb::open_wb_base(make_base(dir, c.sql));
    ASSERT_TRUE(base) << base.error();
    auto rows = wb::check_wb_schema(*base);
    if (c.error.empty()) {
      ASSERT_TRUE(rows) << rows.error().text;
      EXPECT_EQ(*rows, c.rows);
    } else {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().text, c.error);
      EXPECT_FALSE(rows.error().passing);
    }
  }
}

TEST(CheckWbSchema, RowLimit) {
  TempDir dir;
  const std::string fill =
      std::string(kTable) +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO goods_in_pick_point SELECT 'u' || i, i, NULL, 0 FROM n;"
      "INSERT INTO goods_in_pick_point VALUES ('empty', '', '', 0);";
  const std::string path = make_base(dir, fill);
  {
    auto base = wb::open_wb_base(path);
    ASSERT_TRUE(base);
    auto rows = wb::check_wb_schema(*base);
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->size(), 100000u);
    // A row read and deleted, and one added after it, while the table is read: more rows pass
    // by than it ever held, a count that passes with the next reading.
    bool moved = false;
    auto read = wb::read_wb_rows(*base, [&](std::int64_t, const wb::WbRow&) {
      if (!std::exchange(moved, true)) {
        make_base(dir,
                  "BEGIN; DELETE FROM goods_in_pick_point WHERE rowid = 1;"
                  "INSERT INTO goods_in_pick_point VALUES ('late', 1, '', 0); COMMIT;");
      }
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "В базе более 100 000 записей. Автопечать не запущена.");
    EXPECT_TRUE(read.error().passing);
    EXPECT_EQ(wb::check_wb_schema(*base).value().size(), 100000u);
  }
  make_base(dir, "INSERT INTO goods_in_pick_point VALUES ('one more', 1, '', 0);");
  EXPECT_EQ(wb::test_wb_base(path).error(),
            "В базе более 100 000 записей. Автопечать не запущена.");
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base);
  EXPECT_FALSE(wb::check_wb_schema(*base).error().passing);
}

// The rows are read a few at a time, each batch under a shared lock of its own that has ended
// before its rows are handed over: the Wildberries application commits between batches without
// a busy time-out (in a rollback journal, a commit fails at once while a read holds the lock).
// Rows it changes ahead of the reading are read as they are now, those behind it as they were.
TEST(ReadWbRows, AWriterCommitsBetweenBatches) {
  TempDir dir;
  const std::string path = make_base(
      dir, std::string(kTable) +
               "INSERT INTO goods_in_pick_point VALUES ('u1', 1, '', 0), ('u2', 2, '', 0),"
               "('u3', 3, '', 0), ('u4', 4, '', 0), ('u5', 5, 'c5', 0), ('u6', '', '', 0),"
               "('u7', 7, '', 0);");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base);
  std::vector<std::pair<std::int64_t, wb::WbRow>> read;
  auto done = wb::read_wb_rows(
      *base,
      [&](std::int64_t rowid, const wb::WbRow& row) {
        read.emplace_back(rowid, row);
        if (rowid != 2) return;
        EXPECT_EQ(sqlite3_exec(writer,
                               "UPDATE goods_in_pick_point SET cell = 10 WHERE rowid IN (1, 5);"
                               "DELETE FROM goods_in_pick_point WHERE rowid = 4;"
                               "UPDATE goods_in_pick_point SET cell = 6 WHERE rowid = 6;"
                               "INSERT INTO goods_in_pick_point VALUES ('u8', 8, '', 0);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(writer);
      },
      2);
  sqlite3_close(writer);
  ASSERT_TRUE(done) << done.error().text;
  const std::vector<std::pair<std::int64_t, wb::WbRow>> expected{
      {1, {"u1", "1", ""}}, {2, {"u2", "2", ""}}, {3, {"u3", "3", ""}}, {5, {"u5", "10", "c5"}},
      {6, {"u6", "6", ""}}, {7, {"u7", "7", ""}}, {8, {"u8", "8", ""}}};
  EXPECT_EQ(read, expected);
}

TEST(OpenWbBase, ConnectionIsReadOnly) {
  TempDir dir;
  const std::string path = make_base(dir, kTable);
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base);
  EXPECT_NE(sqlite3_exec(base->handle(), "INSERT INTO goods_in_pick_point VALUES ('a', 1, '', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto before = wb::read_data_version(*base);
  ASSERT_TRUE(before) << before.error().text;
  make_base(dir, "INSERT INTO goods_in_pick_point VALUES ('a', 1, '', 0);");
  EXPECT_NE(*wb::read_data_version(*base), *before);
}

// A writer's lock past the busy time-out is a lock, also while the query is prepared, never a
// format fault.
TEST(CheckWbSchema, LockedFileIsReportedAsALock) {
  TempDir dir;
  const std::string path = make_base(dir, kTable);
  auto cached = wb::open_wb_base(path);
  ASSERT_TRUE(cached);
  ASSERT_TRUE(wb::check_wb_schema(*cached));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto fresh = wb::open_wb_base(path);
  ASSERT_TRUE(fresh);
  for (auto* base : {&*cached, &*fresh}) {
    auto rows = wb::check_wb_schema(*base);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text, "database is locked");
    EXPECT_TRUE(rows.error().passing);
    auto version = wb::read_data_version(*base);
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().passing);
  }
  sqlite3_close(writer);
  EXPECT_TRUE(wb::check_wb_schema(*fresh));
}

// One whole reading of `rows`, numbered from 0, over what was seen: the rows whose cells are
// new.
std::vector<wb::WbRow> reading(wb::SeenCells& seen, const std::vector<wb::WbRow>& rows) {
  std::vector<wb::WbRow> fresh;
  seen.begin();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (seen.see(static_cast<std::int64_t>(at), rows[at])) fresh.push_back(rows[at]);
  }
  seen.finish();
  return fresh;
}

TEST(SeenCells, NewOrChangedCellsOnly) {
  const std::vector<wb::WbRow> rows{
      {"a", "1", ""}, {"b", "0", ""}, {"c", "00", ""}, {"d", "5", ""}};
  wb::SeenCells empty;
  EXPECT_EQ(reading(empty, rows),
            (std::vector<wb::WbRow>{{"a", "1", ""}, {"c", "00", ""}, {"d", "5", ""}}));
  wb::SeenCells seen;
  reading(seen, {{"a", "1", ""}, {"d", "4", ""}});
  EXPECT_EQ(reading(seen, rows), (std::vector<wb::WbRow>{{"c", "00", ""}, {"d", "5", ""}}));
  EXPECT_EQ(reading(seen, rows), std::vector<wb::WbRow>{});
}

// Rows that share an item: every cell the item held counts as seen, and a cell that two rows
// of an item carry is new once.
TEST(SeenCells, AnItemOfSeveralRowsYieldsEachNewCellOnce) {
  const std::vector<wb::WbRow> rows{
      {"a", "1", "x"}, {"a", "2", "y"}, {"b", "3", "x"}, {"b", "3", "y"}, {"a", "4", ""}};
  wb::SeenCells empty;
  EXPECT_EQ(
      reading(empty, rows),
      (std::vector<wb::WbRow>{{"a", "1", "x"}, {"a", "2", "y"}, {"b", "3", "x"}, {"a", "4", ""}}));
  wb::SeenCells seen;
  reading(seen, {{"a", "1", ""}, {"a", "2", ""}, {"b", "3", ""}});
  EXPECT_EQ(reading(seen, rows), (std::vector<wb::WbRow>{{"a", "4", ""}}));
  // Item and cell are told apart however their texts run together.
  EXPECT_EQ(reading(seen, {{"a4", "", ""}, {"a", "4", ""}}),
            (std::vector<wb::WbRow>{{"a4", "", ""}}));
}

// A cell gone from a complete reading is new when it comes back; a failed reading forgets what
// it added and keeps what it did not reach; a forgotten cell is new again.
TEST(SeenCells, ReadingsForgetWhatIsGoneAndFailedOnesChangeNothing) {
  wb::SeenCells seen;
  reading(seen, {{"a", "1", ""}, {"b", "2", ""}});
  seen.begin();
  EXPECT_FALSE(seen.see(0, {"a", "1", ""}));
  EXPECT_TRUE(seen.see(2, {"c", "3", ""}));
  seen.abandon();
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}, {"c", "3", ""}}),
            (std::vector<wb::WbRow>{{"c", "3", ""}}));
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "0", ""}}), std::vector<wb::WbRow>{});
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}}),
            (std::vector<wb::WbRow>{{"b", "2", ""}}));
  seen.forget("a", "1");
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}}),
            (std::vector<wb::WbRow>{{"a", "1", ""}}));
  seen.clear();
  EXPECT_EQ(reading(seen, {{"a", "1", ""}}), (std::vector<wb::WbRow>{{"a", "1", ""}}));
}

}  // namespace
