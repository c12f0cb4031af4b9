// Opening, checking and reading a Wildberries database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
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

// The limit holds for the rows of one moment. A base is read from its pages as one commit left
// them; one whose pages only SQLite reads (UTF-16), in a WAL base in batches, where a row read
// and deleted, and one added after it, make more rows pass by than the table ever held: a count
// that passes with the next reading.
TEST(CheckWbSchema, RowLimit) {
  for (const std::string mode : {"DELETE", "WAL", "UTF-16 WAL"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string fill =
        std::string(mode.starts_with("UTF-16") ? "PRAGMA encoding='UTF-16le';" : "") +
        (mode == "DELETE" ? "" : "PRAGMA journal_mode=WAL;") + kTable +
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
      bool moved = false;
      std::size_t visited = 0;
      auto read = wb::read_wb_rows(*base, [&](std::int64_t, const wb::WbRow&) {
        ++visited;
        if (!std::exchange(moved, true)) {
          make_base(dir,
                    "BEGIN; DELETE FROM goods_in_pick_point WHERE rowid = 1;"
                    "INSERT INTO goods_in_pick_point VALUES ('late', 1, '', 0); COMMIT;");
        }
      });
      if (!mode.starts_with("UTF-16")) {
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(visited, 100000u);
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, "В базе более 100 000 записей. Автопечать не запущена.");
        EXPECT_TRUE(read.error().passing);
      }
      EXPECT_EQ(wb::check_wb_schema(*base).value().size(), 100000u);
    }
    make_base(dir, "INSERT INTO goods_in_pick_point VALUES ('one more', 1, '', 0);");
    EXPECT_EQ(wb::test_wb_base(path).error(),
              "В базе более 100 000 записей. Автопечать не запущена.");
    auto base = wb::open_wb_base(path);
    ASSERT_TRUE(base);
    EXPECT_FALSE(wb::check_wb_schema(*base).error().passing);
  }
}

// The Wildberries application commits while the rows are visited, without a busy time-out (in
// a rollback journal, a commit fails at once while a reader holds SQLite's shared lock). A base
// is read as it was when the reading began, its pages all read before a row is handed over. A
// WAL base whose pages only SQLite reads (UTF-16) is read a few rows at a time, each batch in a
// read transaction of its own that has ended before its rows are handed over: rows changed ahead
// of the reading are read as they are now, those behind it as they were.
TEST(ReadWbRows, AWriterCommitsWhileTheRowsAreVisited) {
  using Rows = std::vector<std::pair<std::int64_t, wb::WbRow>>;
  const Rows before{{1, {"u1", "1", ""}}, {2, {"u2", "2", ""}},   {3, {"u3", "3", ""}},
                    {4, {"u4", "4", ""}}, {5, {"u5", "5", "c5"}}, {7, {"u7", "7", ""}}};
  const Rows in_batches{{1, {"u1", "1", ""}},    {2, {"u2", "2", ""}}, {3, {"u3", "3", ""}},
                        {5, {"u5", "10", "c5"}}, {6, {"u6", "6", ""}}, {7, {"u7", "7", ""}},
                        {8, {"u8", "8", ""}}};
  for (const auto& [mode, expected] :
       {std::pair{"PRAGMA journal_mode=DELETE;", before},
        {"PRAGMA journal_mode=WAL;", before},
        {"PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL;", in_batches}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = make_base(
        dir, std::string(mode) + kTable +
                 "INSERT INTO goods_in_pick_point VALUES ('u1', 1, '', 0), ('u2', 2, '', 0),"
                 "('u3', 3, '', 0), ('u4', 4, '', 0), ('u5', 5, 'c5', 0), ('u6', '', '', 0),"
                 "('u7', 7, '', 0);");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    auto base = wb::open_wb_base(path);
    ASSERT_TRUE(base);
    Rows read;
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
    EXPECT_EQ(read, expected);
  }
}

// Nothing of a base is written through the reader, and nothing holds it open between readings:
// a base in a rollback journal is read without a connection, a WAL base through a read-only one
// that the reading closes (its pages read in a read transaction of it, or its rows through it).
// Its commits show without one.
TEST(OpenWbBase, NothingIsWrittenThroughTheReader) {
  for (const std::string mode : {"DELETE", "WAL", "UTF-16 WAL"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = make_base(
        dir, std::string(mode.starts_with("UTF-16") ? "PRAGMA encoding='UTF-16le';" : "") +
                 (mode == "DELETE" ? "" : "PRAGMA journal_mode=WAL;") + kTable +
                 "INSERT INTO goods_in_pick_point VALUES ('u', 1, '', 0);");
    auto base = wb::open_wb_base(path);
    ASSERT_TRUE(base);
    // The first reading of a WAL base may make its log's empty files.
    ASSERT_TRUE(wb::check_wb_schema(*base));
    auto before = wb::read_data_version(*base);
    ASSERT_TRUE(before) << before.error().text;
    bool connected = false;
    ASSERT_TRUE(wb::read_wb_rows(*base, [&](std::int64_t, const wb::WbRow&) {
      connected = base->handle() != nullptr;
      if (!connected) return;
      EXPECT_NE(
          sqlite3_exec(base->handle(), "INSERT INTO goods_in_pick_point VALUES ('a', 1, '', 0)",
                       nullptr, nullptr, nullptr),
          SQLITE_OK);
    }));
    // Rows through the connection are handed over while it is open.
    EXPECT_EQ(connected, mode.starts_with("UTF-16"));
    EXPECT_EQ(base->handle(), nullptr);
    EXPECT_EQ(*wb::read_data_version(*base), *before);
    make_base(dir, "INSERT INTO goods_in_pick_point VALUES ('a', 1, '', 0);");
    EXPECT_NE(*wb::read_data_version(*base), *before);
    EXPECT_EQ(wb::check_wb_schema(*base).value().size(), 2u);
  }
}

// One reading without a lock, of a base opened for it (so never one under SQLite's lock).
std::expected<std::vector<wb::WbRow>, wb::WbReadError> read_unlocked(const std::string& path) {
  auto base = wb::open_wb_base(path);
  EXPECT_TRUE(base);
  std::vector<wb::WbRow> rows;
  auto read =
      wb::read_wb_rows(*base, [&](std::int64_t, const wb::WbRow& row) { rows.push_back(row); });
  if (!read) return std::unexpected(read.error());
  return rows;
}

// A commit under way in a rollback journal writes the journal's header before it changes the
// file: from then until the journal is emptied, or after a crash until the journal is rolled
// back, a reading without a lock waits, never reads the file and never takes it for a format
// fault. A journal that may be in use is never opened, so a transaction that has journalled its
// changes is waited out too; a journal left alone for a moment is opened, and one whose header
// was zeroed (a kept journal after its commit) keeps no reading from the file. A check, read once,
// reads through any of that under SQLite's shared lock, except a journal left by a crash.
TEST(CheckWbSchema, AWriteUnderWayIsReportedAsALock) {
  TempDir dir;
  const std::string path = make_base(dir, kTable);
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base);
  ASSERT_TRUE(wb::check_wb_schema(*base));
  const auto locked = [&] {
    auto rows = read_unlocked(path);
    return !rows && rows.error().text == "database is locked" && rows.error().under_way;
  };
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN EXCLUSIVE; INSERT INTO goods_in_pick_point VALUES ('u', 1, '', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_TRUE(locked());
  // Past the writer's lock, held beyond the busy time-out: the journal's zeroed header shows the
  // file as the last commit left it.
  EXPECT_EQ(wb::check_wb_schema(*base).value(), std::vector<wb::WbRow>{});
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(wb::check_wb_schema(*base).value(), (std::vector<wb::WbRow>{{"u", "1", ""}}));

  const auto journal = platform::path_from_utf8(path + "-journal");
  const std::string header("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  const auto a_minute_ago = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  struct Case {
    const char* name;
    std::string bytes;
    bool at_rest;
    bool read;
    bool checked;
  };
  const Case cases[] = {
      {"empty", "", false, true, true},
      {"written just now", header + "rest", false, false, false},
      {"zeroed just now", std::string(12, '\0'), false, false, true},
      {"left by a crash", header + "rest", true, false, false},
      {"zeroed and kept", std::string(12, '\0'), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::write_file(journal, c.bytes);
    if (c.at_rest) std::filesystem::last_write_time(journal, a_minute_ago);
    EXPECT_EQ(!locked(), c.read);
    const auto checked = wb::check_wb_schema(*base);
    EXPECT_EQ(checked.has_value(), c.checked);
    if (!checked) {
      EXPECT_EQ(checked.error().text, "database is locked");
      EXPECT_TRUE(checked.error().passing);
    }
  }
  std::filesystem::remove(journal);
  EXPECT_FALSE(locked());
}

// A large base whose cell table is small: only the table's pages are read, and no connection
// is left open.
TEST(CheckWbSchema, ALargeBaseIsReadByItsTablesPages) {
  TempDir dir;
  const std::string path =
      make_base(dir, std::string(kTable) +
                         "INSERT INTO goods_in_pick_point VALUES ('u1', 4, 'c', 0);"
                         "CREATE TABLE history (data); INSERT INTO history VALUES "
                         "(zeroblob(70000000));");
  auto base = wb::open_wb_base(path);
  ASSERT_TRUE(base);
  const auto version = wb::read_data_version(*base);
  ASSERT_TRUE(version);
  EXPECT_EQ(wb::check_wb_schema(*base).value(), (std::vector<wb::WbRow>{{"u1", "4", "c"}}));
  EXPECT_EQ(base->handle(), nullptr);
  make_base(dir, "INSERT INTO goods_in_pick_point VALUES ('u2', 5, '', 0);");
  EXPECT_NE(wb::read_data_version(*base).value(), *version);
  EXPECT_EQ(wb::check_wb_schema(*base).value().size(), 2u);
}

// The Wildberries application commits back to back without a busy time-out while the base is
// read over and over without a lock, in each journal mode that keeps its journal on disk: no
// commit fails, and every reading sees the table as one commit left it, never half of one.
TEST(ReadWbRows, AWriterWithoutBusyTimeOutNeverFindsTheBaseLocked) {
  for (const std::string mode : {"DELETE", "TRUNCATE", "PERSIST"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = make_base(dir, std::string(kTable));
    std::atomic<bool> done = false;
    std::thread application([&] {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(
          sqlite3_exec(db, ("PRAGMA journal_mode=" + mode).c_str(), nullptr, nullptr, nullptr),
          SQLITE_OK);
      // Each commit adds a row and rewrites every row before it, across many pages.
      for (int i = 1; i <= 150; ++i) {
        const std::string commit =
            "BEGIN; UPDATE goods_in_pick_point SET scanned_code = '" + std::to_string(i) +
            "'; INSERT INTO goods_in_pick_point VALUES (printf('%.300c', 'u'), " +
            std::to_string(i) + ", '" + std::to_string(i) + "', 0); COMMIT;";
        EXPECT_EQ(sqlite3_exec(db, commit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << i << ": " << sqlite3_errmsg(db);
      }
      sqlite3_close(db);
      done = true;
    });
    std::size_t last = 0;
    while (!done) {
      auto rows = read_unlocked(path);
      if (!rows) {
        EXPECT_TRUE(rows.error().passing) << rows.error().text;
        continue;
      }
      EXPECT_GE(rows->size(), last);
      last = rows->size();
      for (std::size_t i = 0; i < rows->size(); ++i) {
        ASSERT_EQ((*rows)[i].cell, std::to_string(i + 1));
        ASSERT_EQ((*rows)[i].scanned_code, std::to_string(rows->size())) << "half a commit";
      }
    }
    application.join();
    // A kept journal is opened once it has been left alone for a moment; the bound of the wait
    // only guards against a hang.
    auto rows = read_unlocked(path);
    for (int wait = 0; !rows && wait < 600; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      rows = read_unlocked(path);
    }
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->size(), 150u);
  }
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

// An item gone from the table keeps its cells: the table emptied and written anew (or an item
// deleted and added again) makes none of them new, while a cell that changed meanwhile is new,
// and one the item held until it changed is new again.
TEST(SeenCells, AnItemGoneKeepsItsCells) {
  const std::vector<wb::WbRow> rows{{"a", "1", ""}, {"b", "2", ""}, {"c", "3", ""}};
  wb::SeenCells seen;
  reading(seen, rows);
  EXPECT_EQ(reading(seen, {}), std::vector<wb::WbRow>{});
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}, {"c", "4", ""}, {"d", "5", ""}}),
            (std::vector<wb::WbRow>{{"c", "4", ""}, {"d", "5", ""}}));
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"c", "4", ""}}), std::vector<wb::WbRow>{});
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}, {"c", "3", ""}}),
            (std::vector<wb::WbRow>{{"c", "3", ""}}));
  // A failed reading takes no item back.
  seen.begin();
  EXPECT_FALSE(seen.see(0, {"a", "1", ""}));
  seen.abandon();
  EXPECT_EQ(reading(seen, {{"b", "2", ""}}), std::vector<wb::WbRow>{});
  EXPECT_EQ(reading(seen, {{"a", "1", ""}, {"b", "2", ""}}), std::vector<wb::WbRow>{});
}

}  // namespace
