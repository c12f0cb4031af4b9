#include "wb/wb_base.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "json/utf8.h"
#include "platform/files.h"
#include "wb/table_pages.h"
#include "wb/unlocked_vfs.h"

namespace wb {
namespace {

constexpr char kTable[] = "goods_in_pick_point";
// The whole table in one read, for a table without rowids or a view.
constexpr char kCellQuery[] =
    "SELECT CAST(item_uid AS TEXT), CAST(cell AS TEXT), "
    "CAST(COALESCE(scanned_code,'') AS TEXT) FROM goods_in_pick_point "
    "WHERE cell IS NOT NULL AND CAST(cell AS TEXT) != '' LIMIT 100001";
// The rows from a rowid on, a bounded number. The values are taken as text, NULL and an empty
// cell told apart, as the query above does in SQL, where that costs more.
constexpr char kRowsFromQuery[] =
    "SELECT item_uid, cell, scanned_code, rowid FROM goods_in_pick_point "
    "WHERE rowid >= ?1 ORDER BY rowid LIMIT ?2";
constexpr char kLimitText[] = "В базе более 100 000 записей. Автопечать не запущена.";
constexpr char kFormatText[] =
    "Формат базы WB не поддерживается: нужны goods_in_pick_point, item_uid, cell и scanned_code.";
constexpr const char* kColumns[] = {"item_uid", "cell", "scanned_code"};
constexpr std::size_t kFileHeaderSize = 100;
// How long a journal stays unchanged before it counts as at rest: the C++ library gives file
// times in whole seconds on Windows, so a journal written a moment ago can look a second old.
constexpr std::chrono::seconds kJournalAtRest{2};
constexpr char kMagic[] = "SQLite format 3";  // with its NUL, the file's first 16 bytes

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    std::swap(rc_, other.rc_);
    return *this;
  }

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

std::string message(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// The library's message for a failed call; a lock held past the busy time-out is told apart.
WbReadError read_error(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  return {message(db), primary == SQLITE_BUSY || primary == SQLITE_LOCKED};
}

// A write under way: tried again at the next poll.
WbReadError write_under_way() {
  return {.text = sqlite3_errstr(SQLITE_BUSY), .passing = true, .under_way = true};
}

// Schema code of an outside file must not run functions with side effects, and nothing is
// written through a connection of this reader.
bool make_read_only(sqlite3* db) {
  return sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "PRAGMA query_only=ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// What the file's first bytes say: none of them is a base with no page yet.
struct FileHeader {
  bool database = true;  // SQLite's, else "file is not a database"
  bool wal = false;
  std::uint32_t change_counter = 0;
};

std::uint32_t big_endian_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

FileHeader header_of(const std::string& bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() < kFileHeaderSize ||
      bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
    return {.database = false};
  }
  return {.wal = bytes[19] == 2, .change_counter = big_endian_u32(bytes, 24)};
}

// Read through SQLite's own file of a connection that takes no lock: a descriptor of the file
// closed here would release every lock that a connection of this process holds on it (POSIX
// locks belong to the process), and SQLite keeps its descriptors open while that could happen.
std::expected<FileHeader, WbReadError> read_header(const std::string& path) {
  sqlite3* db = nullptr;
  const auto fail = [&db] {
    WbReadError error{db != nullptr ? message(db) : "out of memory"};
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  };
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return fail();
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    return fail();
  }
  std::string bytes(static_cast<std::size_t>(std::clamp<sqlite3_int64>(size, 0, kFileHeaderSize)),
                    '\0');
  if (!bytes.empty() &&
      file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 0) != SQLITE_OK) {
    return fail();
  }
  sqlite3_close(db);
  return header_of(bytes);
}

// A row's three values as text (none for NULL): a row with a cell goes into `row`, which keeps
// its storage from row to row. Answers whether the row has a cell.
std::expected<bool, WbReadError> take_row(const PageRow& values, WbRow& row) {
  const auto& [item_uid, cell, scanned_code] = values;
  if (!cell || cell->empty()) return false;
  if (!item_uid)
    return std::unexpected(WbReadError{"В базе WB есть запись без значения item_uid."});
  row.item_uid.assign(*item_uid);
  row.cell.assign(*cell);
  row.scanned_code.assign(scanned_code.value_or(std::string_view()));
  return true;
}

std::optional<std::string_view> column_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string_view(bytes == nullptr ? "" : bytes,
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::expected<void, WbReadError> check_utf8(const WbRow& row) {
  for (auto [column, text] :
       {std::pair{0, &row.item_uid}, {1, &row.cell}, {2, &row.scanned_code}}) {
    if (!utf8::is_valid(*text)) {
      return std::unexpected(WbReadError{std::string("В базе WB значение ") + kColumns[column] +
                                         " не в кодировке UTF-8."});
    }
  }
  return {};
}

// A row as read, with its rowid.
struct KeyedRow {
  std::int64_t rowid = 0;
  WbRow row;
};

// The rows with a cell of one leaf page, as a reading took them from the page's bytes.
struct LeafRows {
  std::uint64_t version = 0;  // of the page's bytes
  std::uint64_t reading = 0;  // the last reading that met the page
  std::vector<KeyedRow> rows;
};

}  // namespace

// After a commit most leaf pages of the table hold the bytes they held before: their rows are
// handed over as taken before, not read, checked and copied again.
class TableCopy {
 public:
  FilePages pages;
  TableLayout layout;
  std::unordered_map<std::uint32_t, LeafRows> leaves;  // by page number
  std::uint64_t complete = 0;  // the last reading, if it handed over every row from the pages
  // A rollback base: whether its journal stays on disk between commits, and since when the
  // readings found a write under way.
  bool journal_kept = false;
  std::optional<std::chrono::steady_clock::time_point> unsteady_since;
};

std::uint64_t WbBase::last_reading() const {
  return copy_->complete;
}

namespace {

// How a reading of a rollback base learns of the Wildberries application's writes.
enum class Writers {
  looked_at,   // the journal opened only where that is safe (see `journal_written`)
  opened,      // the journal opened: its writer holds the lock past the busy time-out
  locked_out,  // SQLite's shared lock is held: no writer changes the file meanwhile
};

// Whether a writer may be changing the file: its rollback journal has a header. Every commit
// writes the journal's header before the file and empties, zeroes or deletes the journal once
// the file is written; a journal left by a crash stays until the Wildberries application rolls
// it back. A journal that may be in use is only looked at, never opened: on Windows a handle of
// ours would keep the commit's deletion of it pending. It is opened to read its first byte when
// it is known to stay on disk between commits (`journal_mode=PERSIST`, or exclusive locking
// mode; until it is seen missing), when it is unchanged for a while (one left by a crash), or
// with `Writers::opened`. A writer holding SQLite's exclusive lock has its header written while
// it commits (a transaction's journal gets its header only then): a zeroed one then shows a
// writer that keeps its lock, and its journal, between commits.
bool journal_written(const std::string& path, Writers writers, TableCopy& copy) {
  const auto journal = platform::path_from_utf8(path + "-journal");
  std::error_code error;
  if (!std::filesystem::exists(journal, error)) {
    copy.journal_kept = false;
    return static_cast<bool>(error);
  }
  const auto size = std::filesystem::file_size(journal, error);
  if (error || size == 0) return static_cast<bool>(error);
  if (writers == Writers::looked_at && !copy.journal_kept) {
    const auto written = std::filesystem::last_write_time(journal, error);
    if (error || std::filesystem::file_time_type::clock::now() - written < kJournalAtRest) {
      return true;
    }
  }
  const auto header = platform::read_file_bytes(journal, 1);
  if (!header) return !header.error().not_found;
  const bool written = !header->empty() && (*header)[0] != 0;
  // A writer holding its lock between commits has no commit under way.
  if (!written && writers == Writers::opened) copy.journal_kept = true;
  return written;
}

// One batch: up to `count` rows from the rowid `from` on (every row of a table without rowids,
// numbered from `from` on), read in one transaction that has ended when this returns. The rows
// with a cell go into `batch`; answers how many rows were read, and `last` the last one's rowid.
std::expected<std::size_t, WbReadError> read_batch(sqlite3* db, sqlite3_stmt* stmt, bool keyed,
                                                   std::int64_t from, std::size_t count,
                                                   std::vector<KeyedRow>& batch,
                                                   std::int64_t& last) {
  if (keyed) {
    sqlite3_bind_int64(stmt, 1, from);
    sqlite3_bind_int64(stmt, 2, static_cast<std::int64_t>(count));
  }
  std::size_t read = 0;
  std::size_t kept = 0;
  std::expected<std::size_t, WbReadError> result;
  for (;; ++read) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      result = std::unexpected(read_error(db, rc));
      break;
    }
    last = keyed ? sqlite3_column_int64(stmt, 3) : from + static_cast<std::int64_t>(read);
    if (kept == batch.size()) batch.emplace_back();  // else its texts keep their storage
    auto& [rowid, row] = batch[kept];
    const auto taken =
        take_row({column_text(stmt, 0), column_text(stmt, 1), column_text(stmt, 2)}, row);
    if (!taken) {
      result = std::unexpected(taken.error());
      break;
    }
    if (!*taken) continue;
    rowid = last;
    ++kept;
  }
  sqlite3_reset(stmt);  // ends the read transaction
  batch.resize(kept);
  if (result) result = read;
  return result;
}

std::expected<std::int64_t, WbReadError> connection_data_version(sqlite3* db) {
  Statement stmt(db, "PRAGMA data_version");
  if (!stmt.ok()) return std::unexpected(read_error(db, stmt.rc()));
  if (sqlite3_bind_parameter_count(stmt.get()) != 0)
    return std::unexpected(WbReadError{"unexpected parameters"});
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::unexpected(WbReadError{"no data version"});
  if (rc != SQLITE_ROW) return std::unexpected(read_error(db, rc));
  return sqlite3_column_int64(stmt.get(), 0);
}

// The table's rows through a connection: `rows_per_read` at a time, each batch in a read
// transaction of its own.
std::expected<void, WbReadError> read_connection_rows(
    sqlite3* db, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    std::size_t rows_per_read) {
  bool keyed = true;
  Statement stmt(db, kRowsFromQuery);
  // A view, or a table without rowids (which then fails to prepare), is read in one go. A
  // rowid's declared type is INTEGER; a view's has none.
  const char* rowid_type = stmt.ok() ? sqlite3_column_decltype(stmt.get(), 3) : nullptr;
  if (rowid_type == nullptr || sqlite3_stricmp(rowid_type, "INTEGER") != 0) {
    keyed = false;
    stmt = Statement(db, kCellQuery);
  }
  if (!stmt.ok()) {
    // Preparing reads the schema, so a locked file fails here too: that is no format fault.
    if (auto error = read_error(db, stmt.rc()); error.passing) return std::unexpected(error);
    return std::unexpected(WbReadError{kFormatText});
  }
  if (sqlite3_bind_parameter_count(stmt.get()) != (keyed ? 2 : 0))
    return std::unexpected(WbReadError{"unexpected parameters"});
  // A change while the rows are read in batches can make more rows pass by than the table ever
  // held at once: the limit holds only for a reading the data version shows unchanged.
  const auto version = connection_data_version(db);
  if (!version) return std::unexpected(version.error());
  std::vector<KeyedRow> batch;
  std::size_t total = 0;
  std::int64_t from = keyed ? std::numeric_limits<std::int64_t>::min() : 0;
  for (;;) {
    std::int64_t last = 0;
    const auto read = read_batch(db, stmt.get(), keyed, from, rows_per_read, batch, last);
    if (!read) return std::unexpected(read.error());
    total += batch.size();
    if (total > kWbRowLimit) {
      const auto now = connection_data_version(db);
      return std::unexpected(WbReadError{kLimitText, !now || *now != *version});
    }
    for (const auto& [rowid, row] : batch) {
      if (auto valid = check_utf8(row); !valid) return valid;
      visit(rowid, row);
    }
    if (!keyed || *read < rows_per_read || last == std::numeric_limits<std::int64_t>::max()) {
      return {};
    }
    from = last + 1;
  }
}

// Where the cell table's rows and columns are, when its pages can be read straight from the
// file: a table with rowids, whose three columns are stored ones other than the rowid.
std::optional<TableLayout> layout_of(sqlite3* db) {
  Statement rows(db, kRowsFromQuery);
  const char* rowid_type = rows.ok() ? sqlite3_column_decltype(rows.get(), 3) : nullptr;
  if (rowid_type == nullptr || sqlite3_stricmp(rowid_type, "INTEGER") != 0) return std::nullopt;
  Statement root(
      db, "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  Statement columns(db,
                    "SELECT cid, name, dflt_value IS NOT NULL, pk, hidden "
                    "FROM pragma_table_xinfo(?1)");
  if (!root.ok() || !columns.ok()) return std::nullopt;
  sqlite3_bind_text(root.get(), 1, kTable, -1, SQLITE_STATIC);
  sqlite3_bind_text(columns.get(), 1, kTable, -1, SQLITE_STATIC);
  if (sqlite3_step(root.get()) != SQLITE_ROW || sqlite3_column_int64(root.get(), 0) <= 0 ||
      sqlite3_column_int64(root.get(), 0) > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  TableLayout layout{.root = static_cast<std::uint32_t>(sqlite3_column_int64(root.get(), 0))};
  std::array<bool, 3> found{};
  while (sqlite3_step(columns.get()) == SQLITE_ROW) {
    if (sqlite3_column_int(columns.get(), 4) != 0) return std::nullopt;  // generated columns
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1));
    for (std::size_t i = 0; i < 3; ++i) {
      if (name == nullptr || sqlite3_stricmp(name, kColumns[i]) != 0) continue;
      if (found[i] || sqlite3_column_int(columns.get(), 3) != 0) return std::nullopt;
      found[i] = true;
      layout.place[i] = static_cast<std::uint32_t>(sqlite3_column_int(columns.get(), 0));
      layout.has_default[i] = sqlite3_column_int(columns.get(), 2) != 0;
    }
  }
  if (found != std::array<bool, 3>{true, true, true}) return std::nullopt;
  return layout;
}

// A connection that reads the file through the unlocked file system.
class UnlockedConnection {
 public:
  explicit UnlockedConnection(const std::string& path) {
    ok_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, unlocked_vfs()) == SQLITE_OK &&
          make_read_only(db_) &&
          sqlite3_exec(db_, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~UnlockedConnection() { sqlite3_close(db_); }
  UnlockedConnection(const UnlockedConnection&) = delete;
  UnlockedConnection& operator=(const UnlockedConnection&) = delete;

  sqlite3* get() const { return ok_ ? db_ : nullptr; }
  std::string error() const { return db_ != nullptr ? message(db_) : "out of memory"; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

// The size and time of a file, which every write changes; empty for a file not there.
std::string file_stamps(const std::string& path) {
  const auto file = platform::path_from_utf8(path);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return {};
  const auto written = std::filesystem::last_write_time(file, error);
  const std::int64_t stamps[] = {static_cast<std::int64_t>(size),
                                 error ? -1 : written.time_since_epoch().count()};
  return std::string(reinterpret_cast<const char*>(stamps), sizeof stamps);
}

// Whether a commit may have changed the file since `before` was read. A commit writes its
// journal's header before any page of the file, and page 1, which holds the change counter,
// before the others; it empties, zeroes or deletes the journal once the file is written. A
// counter the same before and after a reading, with no journal written at either time, means
// that no page changed meanwhile; in exclusive locking mode the writer leaves the counter as it
// is, and the file's time (`stamps`, taken before) shows its commits.
std::expected<bool, WbReadError> changed_since(const std::string& path, const FileHeader& before,
                                               const std::string& stamps, Writers writers,
                                               TableCopy& copy) {
  if (writers == Writers::locked_out) return false;
  if (journal_written(path, writers, copy)) return true;
  const auto after = read_header(path);
  if (!after) return std::unexpected(after.error());
  return after->wal || after->change_counter != before.change_counter ||
         file_stamps(path) != stamps;
}

// Hands over the rows with a cell of a table whose pages are loaded whole and checked: those of a
// leaf page whose bytes a reading met before as it took them then, the others read afresh.
std::expected<void, WbReadError> visit_copy(
    TableCopy& copy, const TableLayout& layout,
    const std::function<void(std::int64_t rowid, const WbRow&)>& visit, const KnownRows* known) {
  if (copy.layout != layout) {
    copy.leaves.clear();
    copy.layout = layout;
  }
  static std::atomic<std::uint64_t> readings{0};
  const std::uint64_t reading = ++readings;
  std::expected<void, WbReadError> result;
  std::size_t total = 0;
  std::vector<KeyedRow> taken_rows;  // of the leaf page being read
  RowVisitor visitor{
      .known =
          [&](std::uint32_t number, std::uint64_t version) {
            taken_rows.clear();
            const auto leaf = copy.leaves.find(number);
            // Past the limit the page is read row by row, which stops at the row that passes it.
            if (leaf == copy.leaves.end() || leaf->second.version != version ||
                total + leaf->second.rows.size() > kWbRowLimit) {
              return false;
            }
            auto& rows = leaf->second.rows;
            // Met by the reading the caller follows (every older leaf was forgotten by it).
            const bool kept =
                known != nullptr && leaf->second.reading == known->since &&
                (rows.empty() || known->keep(rows.front().rowid, rows.back().rowid, rows.size()));
            leaf->second.reading = reading;
            total += rows.size();
            if (!kept) {
              for (const auto& [rowid, row] : rows) visit(rowid, row);
            }
            return true;
          },
      .row =
          [&](std::int64_t rowid, const PageRow& values) {
            WbRow row;
            const auto taken = take_row(values, row);
            if (!taken || (*taken && ++total > kWbRowLimit)) {
              result = std::unexpected(taken ? WbReadError{kLimitText} : taken.error());
              return false;
            }
            if (!*taken) return true;
            result = check_utf8(row);
            if (!result) return false;
            visit(rowid, row);
            taken_rows.push_back({rowid, std::move(row)});
            return true;
          },
      .leaf_done =
          [&](std::uint32_t number, std::uint64_t version, bool alone) {
            if (!alone) return;
            copy.leaves[number] = {version, reading, std::move(taken_rows)};
            taken_rows = {};
          },
  };
  const bool whole = visit_table_rows(copy.pages, layout, visitor);
  // Pages no longer in the table are forgotten once a reading went over all of it.
  if (result && whole) {
    std::erase_if(copy.leaves, [&](const auto& leaf) { return leaf.second.reading != reading; });
    copy.complete = reading;
  }
  return result;
}

// The rows of a base in a rollback journal as they were at one commit, read without SQLite's
// locks: straight from the table's pages, all read and checked before any row is visited, where
// they can be read so; else through SQLite, over the same file system. A commit that changes the
// file while it is read makes the reading pass, like a lock.
std::expected<void, WbReadError> read_rollback_rows(
    WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    const KnownRows* known, Writers writers) {
  const std::string& path = base.path();
  TableCopy& copy = base.copy();
  const std::string stamps = file_stamps(path);
  const auto before = read_header(path);
  if (!before) return std::unexpected(before.error());
  if (before->wal || (writers != Writers::locked_out && journal_written(path, writers, copy))) {
    return std::unexpected(write_under_way());
  }
  auto file = platform::ReadOnlyFile::open(platform::path_from_utf8(path));
  if (!file) return std::unexpected(WbReadError{std::move(file.error().text)});
  const auto size = file->size();
  if (!size) return std::unexpected(WbReadError{size.error()});
  UnlockedConnection connection(path);
  if (connection.get() == nullptr) return std::unexpected(WbReadError{connection.error()});
  const auto layout = layout_of(connection.get());
  const auto read_at = [&](std::uint64_t offset, unsigned char* into,
                           std::size_t count) -> std::optional<std::size_t> {
    const auto read = file->read_at(offset, into, count);
    return read ? std::optional(*read) : std::nullopt;
  };
  FilePages& pages = copy.pages;
  if (!layout || !pages.begin(read_at, *size) || !load_table_pages(pages, *layout)) {
    auto read =
        read_connection_rows(connection.get(), visit, std::numeric_limits<std::int64_t>::max());
    const auto changed = changed_since(path, *before, stamps, writers, copy);
    if (!changed) return std::unexpected(changed.error());
    return *changed ? std::unexpected(write_under_way()) : read;
  }
  const auto changed = changed_since(path, *before, stamps, writers, copy);
  if (!changed) return std::unexpected(changed.error());
  if (*changed) return std::unexpected(write_under_way());
  return visit_copy(copy, *layout, visit, known);
}

// A journal on disk while this connection holds SQLite's shared lock, with no writer holding the
// reserved lock, is no transaction's (a transaction's journal lives under that lock), and SQLite
// has found that it needs no rollback: the journal stays between commits, its header zeroed, and
// is opened from now on. The lock is asked for through SQLite's own file, as its readers ask.
void learn_kept_journal(sqlite3* db, const std::string& path, TableCopy& copy) {
  sqlite3_file* file = nullptr;
  int reserved = 1;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK || reserved != 0) {
    return;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(platform::path_from_utf8(path + "-journal"), error);
  if (!error && size > 0) copy.journal_kept = true;
}

// A rollback base read as SQLite's readers read it: under its shared lock (waiting up to the busy
// time-out for a writer to let it be taken), which no commit passes, once SQLite has found no
// journal left by a crash. A writer that holds its lock past the time-out (a long transaction, or
// exclusive locking mode, where the journal stays between commits with its header zeroed) is read
// past by the journal's header.
std::expected<void, WbReadError> read_locked_rows(
    WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    const KnownRows* known) {
  const auto db = base.connect();
  if (!db) return std::unexpected(WbReadError{db.error()});
  const int rc =
      sqlite3_exec(*db, "BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const WbReadError error = read_error(*db, rc);
    const bool crashed = sqlite3_extended_errcode(*db) == SQLITE_READONLY_ROLLBACK;
    base.disconnect();
    // A journal left by a crash, which SQLite would roll back first: it waits for the
    // Wildberries application, as a lock does.
    if (crashed) return std::unexpected(WbReadError{sqlite3_errstr(SQLITE_BUSY), true});
    if (!error.passing) return std::unexpected(error);
    return read_rollback_rows(base, visit, known, Writers::opened);
  }
  learn_kept_journal(*db, base.path(), base.copy());
  auto read = read_rollback_rows(base, visit, known, Writers::locked_out);
  base.disconnect();
  return read;
}

std::uint32_t u32_at(const unsigned char* at, bool big_endian = true) {
  return big_endian ? std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 |
                          std::uint32_t{at[2]} << 8 | at[3]
                    : std::uint32_t{at[3]} << 24 | std::uint32_t{at[2]} << 16 |
                          std::uint32_t{at[1]} << 8 | at[0];
}

// The pages of a WAL base as its log's last commit leaves them, read straight from the file and
// the log through SQLite's own files of a connection whose read transaction is open. The
// transaction keeps every page this reads from being overwritten: the log is not started anew
// while it lasts, and no frame past its own snapshot is written back into the file (so a page
// taken from the file has no frame up to the last commit). Frames count as SQLite counts them:
// up to the last commit of the chain whose checksums and salts hold.
class LogPages {
 public:
  static constexpr std::uint64_t kMaxLog = 64 << 20;  // a larger log is left to SQLite

  // None when the files cannot be read so (then SQLite reads the rows).
  static std::optional<LogPages> read(sqlite3* db) {
    LogPages pages;
    sqlite3_int64 file_size = 0, log_size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &pages.file_) != SQLITE_OK ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &pages.log_) != SQLITE_OK ||
        !usable(pages.file_) || !usable(pages.log_) ||
        pages.file_->pMethods->xFileSize(pages.file_, &file_size) != SQLITE_OK ||
        pages.log_->pMethods->xFileSize(pages.log_, &log_size) != SQLITE_OK ||
        static_cast<std::uint64_t>(log_size) > kMaxLog) {
      return std::nullopt;
    }
    pages.file_size_ = static_cast<std::uint64_t>(file_size);
    pages.bytes_ = static_cast<std::uint64_t>(file_size);
    pages.log_bytes_.resize(static_cast<std::size_t>(log_size));
    if (log_size > 0 && pages.log_->pMethods->xRead(pages.log_, pages.log_bytes_.data(),
                                                    static_cast<int>(log_size), 0) != SQLITE_OK) {
      return std::nullopt;
    }
    pages.take_frames();
    return pages;
  }

  std::uint64_t size() const { return bytes_; }

  std::optional<std::size_t> read_at(std::uint64_t offset, unsigned char* into,
                                     std::size_t size) const {
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, bytes_);
    std::size_t done = 0;
    while (offset + done < end) {
      const std::uint64_t at = offset + done;
      const std::uint32_t page = page_size_ == 0 ? 0 : static_cast<std::uint32_t>(at / page_size_);
      const std::uint64_t in_page = page_size_ == 0 ? at : at % page_size_;
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(end - at, page_size_ == 0 ? end - at : page_size_ - in_page));
      if (const auto frame = frames_.find(page + 1); page_size_ != 0 && frame != frames_.end()) {
        std::memcpy(into + done, log_bytes_.data() + frame->second + in_page, count);
      } else if (at + count > file_size_ ||
                 file_->pMethods->xRead(file_, into + done, static_cast<int>(count),
                                        static_cast<sqlite3_int64>(at)) != SQLITE_OK) {
        return std::nullopt;
      }
      done += count;
    }
    return done;
  }

  // Whether the log's header is still the one read: a log started anew rewrites it before any
  // frame.
  bool log_kept() const {
    if (log_bytes_.size() < kHeader) return true;
    unsigned char header[kHeader];
    return log_->pMethods->xRead(log_, header, kHeader, 0) == SQLITE_OK &&
           std::memcmp(header, log_bytes_.data(), kHeader) == 0;
  }

 private:
  static constexpr std::size_t kHeader = 32;
  static constexpr std::size_t kFrameHeader = 24;

  static bool usable(const sqlite3_file* file) {
    return file != nullptr && file->pMethods != nullptr;
  }

  // SQLite's checksum of the log, over 8 bytes at a time.
  static void checksum(const unsigned char* at, std::size_t size, bool big_endian,
                       std::uint32_t (&sum)[2]) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      sum[0] += u32_at(at + i, big_endian) + sum[1];
      sum[1] += u32_at(at + i + 4, big_endian) + sum[0];
    }
  }

  void take_frames() {
    const auto* log = reinterpret_cast<const unsigned char*>(log_bytes_.data());
    if (log_bytes_.size() < kHeader || (u32_at(log) & 0xfffffffe) != 0x377f0682) return;
    const bool big_endian = (u32_at(log) & 1) != 0;
    const std::uint32_t page_size = u32_at(log + 8);
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return;
    std::uint32_t sum[2] = {0, 0};
    checksum(log, 24, big_endian, sum);
    if (sum[0] != u32_at(log + 24) || sum[1] != u32_at(log + 28)) return;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> frames;
    std::size_t committed = 0;
    std::uint32_t committed_pages = 0;
    for (std::uint64_t at = kHeader; at + kFrameHeader + page_size <= log_bytes_.size();
         at += kFrameHeader + page_size) {
      const unsigned char* frame = log + at;
      if (std::memcmp(frame + 8, log + 16, 8) != 0 || u32_at(frame) == 0) break;
      checksum(frame, 8, big_endian, sum);
      checksum(frame + kFrameHeader, page_size, big_endian, sum);
      if (sum[0] != u32_at(frame + 16) || sum[1] != u32_at(frame + 20)) break;
      frames.emplace_back(u32_at(frame), at + kFrameHeader);
      if (u32_at(frame + 4) != 0) {
        committed = frames.size();
        committed_pages = u32_at(frame + 4);
      }
    }
    if (committed == 0) return;
    page_size_ = page_size;
    bytes_ = std::uint64_t{committed_pages} * page_size;
    for (std::size_t i = 0; i < committed; ++i) frames_[frames[i].first] = frames[i].second;
  }

  sqlite3_file* file_ = nullptr;
  sqlite3_file* log_ = nullptr;
  std::uint64_t file_size_ = 0;
  std::uint64_t bytes_ = 0;      // of the base at the last commit
  std::uint32_t page_size_ = 0;  // of the log's frames; 0 without a commit in it
  std::string log_bytes_;
  std::unordered_map<std::uint32_t, std::uint64_t> frames_;  // page: where its bytes are
};

std::int64_t schema_version(sqlite3* db) {
  Statement stmt(db, "PRAGMA schema_version");
  return stmt.ok() && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0)
                                                             : -1;
}

// A WAL base's rows, from its pages as the log's last commit leaves them (kept as a rollback
// base's are): read in a read transaction of a connection opened for this reading, which ends
// before the rows are visited. A table those pages do not give is read through the connection.
std::expected<void, WbReadError> read_log_rows(
    WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    const KnownRows* known, std::size_t rows_per_read) {
  const auto db = base.connect();
  if (!db) return std::unexpected(WbReadError{db.error()});
  const int rc =
      sqlite3_exec(*db, "BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1;", nullptr, nullptr, nullptr);
  std::optional<TableLayout> layout;
  std::optional<LogPages> pages;
  if (rc == SQLITE_OK) {
    layout = layout_of(*db);
    if (layout) pages = LogPages::read(*db);
  }
  TableCopy& copy = base.copy();
  const auto read_at = [&](std::uint64_t offset, unsigned char* into, std::size_t count) {
    return pages->read_at(offset, into, count);
  };
  // The layout is the transaction's: the pages, of the log's last commit, have its schema.
  unsigned char cookie[4];
  const bool loaded = pages && read_at(40, cookie, 4) == 4 &&
                      u32_at(cookie) == schema_version(*db) &&
                      copy.pages.begin(read_at, pages->size()) &&
                      load_table_pages(copy.pages, *layout) && pages->log_kept();
  sqlite3_exec(*db, "COMMIT", nullptr, nullptr, nullptr);
  if (!loaded) {
    auto read = read_connection_rows(*db, visit, rows_per_read);
    base.disconnect();
    return read;
  }
  base.disconnect();
  return visit_copy(copy, *layout, visit, known);
}

std::shared_mutex& connections_open() {
  static std::shared_mutex open;
  return open;
}

// The WAL base's files as every commit changes them; see `WbVersion`. A writer that closes the
// base's last connection writes its log back into the file and deletes it, which changes the
// file's time.
std::expected<std::string, WbReadError> log_state(const std::string& path) {
  constexpr std::size_t kIndexHeaders = 96;  // the log index's header and its copy
  std::unique_lock none_open(connections_open());
  std::string state = file_stamps(path + "-wal");
  auto index = platform::read_file_bytes(platform::path_from_utf8(path + "-shm"), kIndexHeaders);
  if (!index && !index.error().not_found) {
    return std::unexpected(WbReadError{std::move(index.error().text)});
  }
  if (index) state += *index;
  return state;
}

}  // namespace

WbBase::WbBase(WbBase&& other) noexcept
    : path_(std::move(other.path_)),
      db_(std::exchange(other.db_, nullptr)),
      open_(std::move(other.open_)),
      copy_(std::move(other.copy_)) {}

WbBase& WbBase::operator=(WbBase&& other) noexcept {
  if (this != &other) {
    disconnect();
    path_ = std::move(other.path_);
    db_ = std::exchange(other.db_, nullptr);
    open_ = std::move(other.open_);
    copy_ = std::move(other.copy_);
  }
  return *this;
}

WbBase::WbBase(std::string path) : path_(std::move(path)), copy_(std::make_unique<TableCopy>()) {}

WbBase::~WbBase() {
  disconnect();
}

std::expected<sqlite3*, std::string> WbBase::connect() {
  if (db_ != nullptr) return db_;
  std::shared_lock open(connections_open());
  sqlite3* db = nullptr;
  // An absolute path never starts with "file:", so a URI-enabled SQLite takes it as a plain name.
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK || sqlite3_busy_timeout(db, 500) != SQLITE_OK || !make_read_only(db)) {
    std::string text = db != nullptr ? message(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("Не удалось открыть базу WB: " + text);
  }
  open_ = std::move(open);
  return db_ = db;
}

void WbBase::disconnect() {
  sqlite3_close(std::exchange(db_, nullptr));
  if (open_.owns_lock()) open_.unlock();
}

std::expected<WbBase, std::string> open_wb_base(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(platform::path_from_utf8(path), error)) {
    return std::unexpected("Файл базы Wildberries не найден.");
  }
  const auto fail = [](std::string text) {
    return std::unexpected("Не удалось открыть базу WB: " + text);
  };
  if (path.find('\0') != std::string::npos) return fail("path holds a NUL character");
  const std::string absolute =
      platform::utf8_of(std::filesystem::absolute(platform::path_from_utf8(path), error));
  if (error) return fail(error.message());
  return WbBase(absolute);
}

std::expected<WbVersion, WbReadError> read_data_version(WbBase& base) {
  const auto header = read_header(base.path());
  if (!header) return std::unexpected(header.error());
  if (!header->database) return std::unexpected(WbReadError{sqlite3_errstr(SQLITE_NOTADB)});
  WbVersion version{.wal = header->wal, .value = header->change_counter};
  version.files = file_stamps(base.path());
  if (header->wal) {
    auto log = log_state(base.path());
    if (!log) return std::unexpected(std::move(log.error()));
    version.files += *log;
  }
  return version;
}

std::expected<void, WbReadError> read_wb_rows(
    WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    std::size_t rows_per_read, const KnownRows& known) {
  // Any reading but one that hands over every row from the pages leaves no number to follow.
  TableCopy& copy = base.copy();
  const std::uint64_t last = std::exchange(copy.complete, 0);
  const auto header = read_header(base.path());
  if (!header) return std::unexpected(header.error());
  const KnownRows* follows = known.since != 0 && known.since == last ? &known : nullptr;
  if (header->wal) return read_log_rows(base, visit, follows, rows_per_read);
  const auto now = std::chrono::steady_clock::now();
  auto read = copy.unsteady_since && now - *copy.unsteady_since >= kSteadyWait
                  ? read_locked_rows(base, visit, follows)
                  : read_rollback_rows(base, visit, follows, Writers::looked_at);
  if (read || !read.error().under_way) {
    copy.unsteady_since.reset();
  } else if (!copy.unsteady_since) {
    copy.unsteady_since = now;
  }
  return read;
}

std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(WbBase& base) {
  std::vector<WbRow> rows;
  const auto collect = [&](std::int64_t, const WbRow& row) { rows.push_back(row); };
  auto read = read_wb_rows(base, collect);
  // A check is read once: through a write under way it reads as SQLite's readers do.
  if (!read && read.error().under_way) {
    rows.clear();
    read = read_locked_rows(base, collect, nullptr);
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

std::expected<void, std::string> test_wb_base(const std::string& path) {
  auto base = open_wb_base(path);
  if (!base) return std::unexpected(base.error());
  auto rows = check_wb_schema(*base);
  if (!rows) return std::unexpected(std::move(rows.error().text));
  return {};
}

void SeenCells::begin() {
  next_ = 0;
  dropped_.clear();
  changed_.clear();
}

bool SeenCells::see(std::int64_t rowid, const WbRow& row) {
  const auto& rows = seen_.rows;
  while (next_ < rows.size() && rows[next_].rowid < rowid) dropped_.push_back(next_++);
  if (next_ < rows.size() && rows[next_].rowid == rowid) {
    const Row& seen = rows[next_];
    if (seen_.item_uid(seen) == row.item_uid && seen_.cell(seen) == row.cell) {
      ++next_;
      return false;
    }
    dropped_.push_back(next_++);
  }
  changed_.add(rowid, row.item_uid, row.cell);
  const bool held =
      counts_.contains(key(row.item_uid, row.cell)) || gone_with(row.item_uid, row.cell);
  count(row.item_uid, row.cell, 1);
  count_item(row.item_uid, 1);
  return !held && row.cell != "0";
}

bool SeenCells::keep(std::int64_t first, std::int64_t last, std::size_t count) {
  const auto& rows = seen_.rows;
  std::size_t from = next_;
  while (from < rows.size() && rows[from].rowid < first) ++from;
  std::size_t to = from;
  while (to < rows.size() && rows[to].rowid <= last) ++to;
  if (to - from != count) return false;
  while (next_ < from) dropped_.push_back(next_++);
  next_ = to;
  return true;
}

void SeenCells::finish(std::uint64_t reading) {
  while (next_ < seen_.rows.size()) dropped_.push_back(next_++);
  for (const std::size_t dropped : dropped_) {
    const Row& row = seen_.rows[dropped];
    count(seen_.item_uid(row), seen_.cell(row), -1);
    count_item(seen_.item_uid(row), -1);
  }
  for (const std::size_t dropped : dropped_) {
    const Row& row = seen_.rows[dropped];
    if (!items_.contains(std::string(seen_.item_uid(row)))) {
      keep_gone(seen_.item_uid(row), seen_.cell(row));
    }
  }
  for (const Row& row : changed_.rows) forget_gone(changed_.item_uid(row));
  merge_changes();
  begin();
  reading_ = reading;
}

void SeenCells::abandon() {
  for (const Row& row : changed_.rows) {
    count(changed_.item_uid(row), changed_.cell(row), -1);
    count_item(changed_.item_uid(row), -1);
  }
  begin();
  reading_ = 0;
}

void SeenCells::forget(const std::string& item_uid, const std::string& cell) {
  const std::size_t erased = std::erase_if(seen_.rows, [&](const Row& row) {
    return seen_.item_uid(row) == item_uid && seen_.cell(row) == cell;
  });
  if (erased != 0) {
    counts_.erase(key(item_uid, cell));
    count_item(item_uid, -static_cast<int>(erased));
  }
  if (const auto gone = gone_.find(item_uid); gone != gone_.end())
    std::erase(gone->second.cells, cell);
  reading_ = 0;
}

void SeenCells::clear() {
  seen_.clear();
  counts_.clear();
  items_.clear();
  gone_.clear();
  gone_order_.clear();
  begin();
  reading_ = 0;
}

void SeenCells::Rows::add(std::int64_t rowid, std::string_view item_uid, std::string_view cell) {
  rows.push_back({rowid, text.size(), static_cast<std::uint32_t>(item_uid.size()),
                  static_cast<std::uint32_t>(cell.size())});
  text.append(item_uid).append(cell);
}

void SeenCells::Rows::clear() {
  rows.clear();
  text.clear();
}

// The item's length first, so that no other item and cell make the same key.
const std::string& SeenCells::key(std::string_view item_uid, std::string_view cell) {
  const auto size = static_cast<std::uint32_t>(item_uid.size());
  key_.assign(reinterpret_cast<const char*>(&size), sizeof size);
  key_.append(item_uid).append(cell);
  return key_;
}

void SeenCells::count(std::string_view item_uid, std::string_view cell, int by) {
  auto& rows = counts_[key(item_uid, cell)];
  rows += by;
  if (rows == 0) counts_.erase(key_);
}

void SeenCells::count_item(std::string_view item_uid, int by) {
  const auto item = items_.try_emplace(std::string(item_uid)).first;
  item->second += by;
  if (item->second == 0) items_.erase(item);
}

void SeenCells::keep_gone(std::string_view item_uid, std::string_view cell) {
  auto [gone, added] = gone_.try_emplace(std::string(item_uid));
  if (added) gone->second.at = gone_order_.insert(gone_order_.end(), gone->first);
  gone->second.cells.emplace_back(cell);
  if (gone_.size() <= kWbRowLimit) return;
  gone_.erase(gone_order_.front());
  gone_order_.pop_front();
}

bool SeenCells::gone_with(std::string_view item_uid, std::string_view cell) const {
  const auto gone = gone_.find(std::string(item_uid));
  return gone != gone_.end() &&
         std::ranges::find(gone->second.cells, cell) != gone->second.cells.end();
}

// An item found again holds the cells it is found with: the others it held are history.
void SeenCells::forget_gone(std::string_view item_uid) {
  const auto gone = gone_.find(std::string(item_uid));
  if (gone == gone_.end()) return;
  gone_order_.erase(gone->second.at);
  gone_.erase(gone);
}

// The rows before the first change stay in place; the rest are merged with the changed rows.
void SeenCells::merge_changes() {
  auto& rows = seen_.rows;
  std::size_t from = dropped_.empty() ? rows.size() : dropped_.front();
  if (!changed_.rows.empty()) {
    const auto first = std::ranges::lower_bound(rows, changed_.rows.front().rowid, {}, &Row::rowid);
    from = std::min(from, static_cast<std::size_t>(first - rows.begin()));
  }
  tail_.clear();
  const auto take = [this](const Rows& from, const Row& row) {
    tail_.add(row.rowid, from.item_uid(row), from.cell(row));
  };
  auto dropped = std::ranges::lower_bound(dropped_, from);
  auto changed = changed_.rows.begin();
  for (std::size_t at = from; at < rows.size(); ++at) {
    if (dropped != dropped_.end() && *dropped == at) {
      ++dropped;
      continue;
    }
    for (; changed != changed_.rows.end() && changed->rowid < rows[at].rowid; ++changed) {
      take(changed_, *changed);
    }
    take(seen_, rows[at]);
  }
  for (; changed != changed_.rows.end(); ++changed) take(changed_, *changed);
  // Cut after the last row kept: the text of rows forgotten before it goes too.
  const std::size_t text_end =
      from == 0 ? 0 : rows[from - 1].at + rows[from - 1].item_size + rows[from - 1].cell_size;
  rows.resize(from);
  seen_.text.resize(text_end);
  for (Row row : tail_.rows) {
    row.at += text_end;
    rows.push_back(row);
  }
  seen_.text += tail_.text;
}

}  // namespace wb
