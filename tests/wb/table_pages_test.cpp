// The cell table read straight from a database file's pages, against SQLite's own reading of
// the same file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/testing.h"
#include "wb/table_pages.h"
#include "wb/wb_base.h"

namespace {

using kvtest::TempDir;
using Row = std::pair<std::int64_t, std::array<std::optional<std::string>, 3>>;

// Runs `sql` on the file through a connection of its own; answers the connection's message.
std::string run(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  return text;
}

// Every row as SQLite gives its three columns as text, in rowid order; and the table's root.
std::vector<Row> sqlite_rows(const std::string& path, std::uint32_t& root) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT rowid, item_uid, cell, scanned_code FROM goods_in_pick_point "
                     "ORDER BY rowid",
                     -1, &stmt, nullptr);
  std::vector<Row> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row{sqlite3_column_int64(stmt, 0), {}};
    for (int i = 0; i < 3; ++i) {
      if (sqlite3_column_type(stmt, i + 1) == SQLITE_NULL) continue;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i + 1));
      row.second[i].emplace(text, sqlite3_column_bytes(stmt, i + 1));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'goods_in_pick_point'",
                     -1, &stmt, nullptr);
  root = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::optional<std::vector<Row>> page_rows(const std::string& file, const wb::TableLayout& layout) {
  wb::FilePages pages;
  const auto read_at = [&](std::uint64_t offset, unsigned char* into,
                           std::size_t size) -> std::optional<std::size_t> {
    if (offset >= file.size()) return 0;
    return file.copy(reinterpret_cast<char*>(into), size, offset);
  };
  if (!pages.begin(read_at, file.size())) return std::nullopt;
  if (!wb::load_table_pages(pages, layout)) return std::nullopt;
  std::vector<Row> rows;
  wb::visit_table_rows(pages, layout, {.row = [&](std::int64_t rowid, const wb::PageRow& values) {
                         Row row{rowid, {}};
                         for (int i = 0; i < 3; ++i) {
                           if (values[i]) row.second[i].emplace(*values[i]);
                         }
                         rows.push_back(std::move(row));
                         return true;
                       }});
  return rows;
}

// The rows that the base's reading hands over: those with a cell, no scanned code read as "".
std::vector<wb::WbRow> rows_with_cells(const std::vector<Row>& rows) {
  std::vector<wb::WbRow> kept;
  for (const auto& [rowid, values] : rows) {
    if (!values[1] || values[1]->empty()) continue;
    kept.push_back({values[0].value_or("?"), *values[1], values[2].value_or("")});
  }
  return kept;
}

constexpr char kTable[] = "CREATE TABLE goods_in_pick_point (item_uid TEXT, cell, scanned_code);";

// Numbers of every stored width, texts and blobs, rows long enough for overflow pages, trees of
// several levels, deleted rows, reserved bytes at the end of each page: read from the pages as
// SQLite reads them. A real number, another text encoding or a column whose default SQLite
// would give are left to SQLite; the base's reading gives SQLite's rows either way.
TEST(TablePages, ReadsWhatSQLiteReads) {
  const std::string many =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO goods_in_pick_point SELECT printf('%032x', i), i % 50, "
      "CASE WHEN i % 3 THEN NULL ELSE '2000' || i END FROM n;";
  struct Case {
    const char* name;
    std::string sql;
    bool from_pages;
    std::array<bool, 3> has_default{};
  };
  const Case cases[] = {
      {"numbers of every width",
       std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES (0, 1, -1), (127, -128, 32767), "
           "(-32768, 8388607, -8388608), (2147483647, -2147483648, 140737488355327), "
           "(-140737488355328, 9223372036854775807, -9223372036854775807 - 1), "
           "('t', X'41', X''), (NULL, '', NULL), (X'6869', 'ячейка', 'код');",
       true},
      {"a tree of small pages, rows deleted",
       "PRAGMA page_size = 512;" + std::string(kTable) + many +
           "DELETE FROM goods_in_pick_point WHERE rowid % 7 = 0;",
       true},
      {"overflow pages",
       "PRAGMA page_size = 1024;" + std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES (printf('%.5000c', 'u'), 'A-1', "
           "printf('%.3000c', 'c')), ('short', 7, printf('%.990c', 'x')), "
           "('edge', printf('%.1000c', 'e'), NULL);",
       true},
      {"large pages, rowids below zero",
       "PRAGMA page_size = 65536;" + std::string(kTable) + many +
           "INSERT INTO goods_in_pick_point (rowid, item_uid, cell) VALUES (-5, 'neg', 3);",
       true},
      {"vacuumed with auto-vacuum",
       "PRAGMA page_size = 512; PRAGMA auto_vacuum = FULL;" + std::string(kTable) + many +
           "DELETE FROM goods_in_pick_point WHERE rowid > 100;",
       true},
      {"columns in another order, an integer key",
       "CREATE TABLE goods_in_pick_point (id INTEGER PRIMARY KEY, scanned_code, other, cell, "
       "item_uid); INSERT INTO goods_in_pick_point VALUES (10, 'c', 1, 5, 'u'), "
       "(3, NULL, 2, 6, 'v');",
       true},
      {"a column added without a default",
       "CREATE TABLE goods_in_pick_point (item_uid, cell);"
       "INSERT INTO goods_in_pick_point VALUES ('u1', 1);"
       "ALTER TABLE goods_in_pick_point ADD COLUMN scanned_code;"
       "INSERT INTO goods_in_pick_point VALUES ('u2', 2, 'c2');",
       true},
      {"a column added with a default",
       "CREATE TABLE goods_in_pick_point (item_uid, cell);"
       "INSERT INTO goods_in_pick_point VALUES ('u1', 1);"
       "ALTER TABLE goods_in_pick_point ADD COLUMN scanned_code DEFAULT 'none';"
       "INSERT INTO goods_in_pick_point VALUES ('u2', 2, 'c2');",
       false,
       {false, false, true}},
      {"a real number",
       std::string(kTable) + "INSERT INTO goods_in_pick_point VALUES ('u', 1.5, 2);", false},
      {"UTF-16",
       "PRAGMA encoding = 'UTF-16le';" + std::string(kTable) +
           "INSERT INTO goods_in_pick_point VALUES ('u', 'ячейка', 2);",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = platform::utf8_of(dir / "wb.db");
    ASSERT_EQ(run(path, c.sql), "");
    std::uint32_t root = 0;
    const auto expected = sqlite_rows(path, root);
    auto file = platform::read_file_bytes(dir / "wb.db").value();
    // The columns stand where the table declares them.
    wb::TableLayout layout{.root = root, .place = {0, 1, 2}, .has_default = c.has_default};
    if (std::string(c.name).starts_with("columns in another order")) layout.place = {4, 3, 1};
    const auto pages = page_rows(file, layout);
    EXPECT_EQ(pages.has_value(), c.from_pages);
    if (pages) {
      EXPECT_EQ(*pages, expected);
    }
    auto base = wb::open_wb_base(path);
    ASSERT_TRUE(base);
    const auto read = wb::check_wb_schema(*base);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, rows_with_cells(expected));
  }
}

// A file cut short, a child that is its own parent, a cell pointing past its page: left to
// SQLite, which reports the damage.
TEST(TablePages, DamagedFilesAreLeftToSQLite) {
  TempDir dir;
  const std::string path = platform::utf8_of(dir / "wb.db");
  ASSERT_EQ(run(path, "PRAGMA page_size = 512;" + std::string(kTable) +
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 500) INSERT INTO goods_in_pick_point SELECT 'u' || i, i, "
                          "'' FROM n;"),
            "");
  std::uint32_t root = 0;
  sqlite_rows(path, root);
  const std::string file = platform::read_file_bytes(dir / "wb.db").value();
  const wb::TableLayout layout{.root = root, .place = {0, 1, 2}};
  ASSERT_TRUE(page_rows(file, layout));
  const std::size_t page = std::size_t{root - 1} * 512;
  ASSERT_EQ(file[page], 0x05) << "the table's root is an interior page";
  std::string own_child = file, past_page = file;
  // The right-most child pointer of the root names the root itself.
  for (int i = 0; i < 4; ++i) own_child[page + 8 + i] = static_cast<char>(root >> (24 - 8 * i));
  // The first cell pointer of the root points at the last byte of the page.
  past_page[page + 12] = 0x01, past_page[page + 13] = static_cast<char>(0xff);
  for (const auto& damaged : {file.substr(0, file.size() / 2), own_child, past_page}) {
    EXPECT_FALSE(page_rows(damaged, layout));
  }
}

// What a reading finds new, as the watcher reads: taking the rows unchanged since its last
// reading without their visits, or visiting every row.
std::vector<wb::WbRow> new_rows(wb::WbBase& base, wb::SeenCells& seen, bool keep) {
  std::vector<wb::WbRow> fresh;
  wb::KnownRows known;
  if (keep) {
    known = {.since = seen.reading(),
             .keep = [&](std::int64_t first, std::int64_t last, std::size_t count) {
               return seen.keep(first, last, count);
             }};
  }
  seen.begin();
  const auto read = wb::read_wb_rows(
      base,
      [&](std::int64_t rowid, const wb::WbRow& row) {
        if (seen.see(rowid, row)) fresh.push_back(row);
      },
      wb::kWbRowsPerRead, known);
  EXPECT_TRUE(read) << read.error().text;
  seen.finish(base.last_reading());
  return fresh;
}

// One base read again after each of a series of commits, as the watcher reads it: every reading
// gives SQLite's rows and finds new what a reading of every row finds new, whether a leaf page
// kept its bytes, changed, moved, or holds a row whose overflow pages changed alone; a cell
// forgotten between readings is found new again. In a WAL base the writer stays connected, so
// the pages are read from the log's frames over the file's.
class EveryReading : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Journal, EveryReading, ::testing::Values("DELETE", "WAL"));

TEST_P(EveryReading, AfterACommitIsSQLitesRows) {
  TempDir dir;
  const std::string path = platform::utf8_of(dir / "wb.db");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  const auto commit = [&](const std::string& sql) {
    char* error = nullptr;
    sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, &error);
    std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    return text;
  };
  const std::string commits[] = {
      "PRAGMA page_size = 1024;" + std::string(kTable),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO goods_in_pick_point SELECT 'u' || i, i % 40, CASE WHEN i % 500 = 0 "
      "THEN printf('%.3000c', 'a') || i ELSE NULL END FROM n;",
      "UPDATE goods_in_pick_point SET cell = 'Z-9' WHERE rowid = 1000;",
      "",  // u1234's cell forgotten
      // The same length, the last bytes only: they lie in the row's last overflow page.
      "UPDATE goods_in_pick_point SET scanned_code = printf('%.3000c', 'a') || 'x50', "
      "cell = 'Y-1' WHERE rowid = 500;",
      "INSERT INTO goods_in_pick_point (rowid, item_uid, cell) SELECT rowid + 2000, "
      "'new' || rowid, 'N' FROM goods_in_pick_point WHERE rowid <= 300;",
      "DELETE FROM goods_in_pick_point WHERE rowid BETWEEN 200 AND 900;",
      "VACUUM;",
      "UPDATE goods_in_pick_point SET item_uid = 'w' || rowid WHERE rowid % 97 = 0;",
      "DROP TABLE goods_in_pick_point; CREATE TABLE goods_in_pick_point (other, cell, "
      "scanned_code, item_uid); INSERT INTO goods_in_pick_point VALUES (1, 'C', 'S', 'I');",
  };
  std::optional<wb::WbBase> kept, whole;
  wb::SeenCells kept_seen, whole_seen;
  for (const std::string& sql : commits) {
    SCOPED_TRACE(sql);
    if (sql.empty()) {
      kept_seen.forget("u1234", "34");
      whole_seen.forget("u1234", "34");
    }
    ASSERT_EQ(commit(sql), "");
    if (!kept) {
      ASSERT_EQ(commit("PRAGMA journal_mode=" + GetParam()), "");
      kept = std::move(wb::open_wb_base(path).value());
      whole = std::move(wb::open_wb_base(path).value());
    }
    const auto found = new_rows(*kept, kept_seen, true);
    EXPECT_NE(kept->last_reading(), 0u) << "read from the pages";
    EXPECT_EQ(found, new_rows(*whole, whole_seen, false));
    if (sql.empty()) {
      EXPECT_EQ(found, (std::vector<wb::WbRow>{{"u1234", "34", ""}}));
    }
    std::uint32_t root = 0;
    const auto read = wb::check_wb_schema(*whole);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, rows_with_cells(sqlite_rows(path, root)));
  }
  if (GetParam() == "WAL") {
    EXPECT_GT(std::filesystem::file_size(platform::path_from_utf8(path + "-wal")), 0u);
  }
  sqlite3_close(writer);
}

}  // namespace
