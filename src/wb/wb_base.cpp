#include "wb/wb_base.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "json/utf8.h"
#include "platform/files.h"

namespace wb {
namespace {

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
// How long one read waits in all for writes under way; a longer write is not waited for.
constexpr std::chrono::milliseconds kWriterWait{100};
constexpr char kLimitText[] = "В базе более 100 000 записей. Автопечать не запущена.";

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

constexpr const char* kColumns[] = {"item_uid", "cell", "scanned_code"};

std::string message(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// The library's message for a failed call; a lock held past the busy time-out is told apart.
WbReadError read_error(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  return {message(db), primary == SQLITE_BUSY || primary == SQLITE_LOCKED};
}

// Waits, out of `patience`, while another connection holds the base's write lock (SQLite's
// reserved lock) with a commit ahead of it. The Wildberries application may commit without a busy
// time-out: a commit that finds a read under way fails with "database is locked". A read begun
// while no write is under way is short enough to end before a write begun after it commits
// (where the disk takes its time to flush the journal).
void wait_for_writer(sqlite3* db, std::chrono::milliseconds& patience) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return;
  }
  constexpr std::chrono::milliseconds kStep{1};
  for (; patience > kStep * 0; patience -= kStep) {
    int reserved = 0;
    if (file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK || reserved == 0) return;
    std::this_thread::sleep_for(kStep);
  }
}

// A column as text (as CAST(... AS TEXT) gives it) into `target`, which keeps its storage from
// row to row; answers false for NULL.
bool copy_column(sqlite3_stmt* stmt, int column, std::string& target) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return false;
  const auto* bytes = sqlite3_column_text(stmt, column);
  target.assign(bytes == nullptr ? "" : reinterpret_cast<const char*>(bytes),
                sqlite3_column_bytes(stmt, column));
  return true;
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

// One batch: up to `count` rows from the rowid `from` on (every row of a table without rowids,
// numbered from `from` on), read in one transaction that has ended when this returns. The rows
// with a cell go into `batch`; answers how many rows were read, and `last` the last one's rowid.
std::expected<std::size_t, WbReadError> read_batch(sqlite3* db, sqlite3_stmt* stmt, bool keyed,
                                                   std::int64_t from, std::size_t count,
                                                   std::vector<KeyedRow>& batch, std::int64_t& last,
                                                   std::chrono::milliseconds& patience) {
  if (keyed) {
    sqlite3_bind_int64(stmt, 1, from);
    sqlite3_bind_int64(stmt, 2, static_cast<std::int64_t>(count));
  }
  wait_for_writer(db, patience);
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
    if (!copy_column(stmt, 1, row.cell) || row.cell.empty()) continue;
    if (!copy_column(stmt, 0, row.item_uid)) {
      result = std::unexpected(WbReadError{"В базе WB есть запись без значения item_uid."});
      break;
    }
    if (!copy_column(stmt, 2, row.scanned_code)) row.scanned_code.clear();
    rowid = last;
    ++kept;
  }
  sqlite3_reset(stmt);  // ends the read transaction
  batch.resize(kept);
  if (result) result = read;
  return result;
}

}  // namespace

WbBase& WbBase::operator=(WbBase&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

WbBase::~WbBase() {
  sqlite3_close(db_);
}

std::expected<WbBase, std::string> open_wb_base(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(platform::path_from_utf8(path), error)) {
    return std::unexpected("Файл базы Wildberries не найден.");
  }
  const auto fail = [](sqlite3* db, std::string text) {
    sqlite3_close(db);
    return std::unexpected("Не удалось открыть базу WB: " + text);
  };
  if (path.find('\0') != std::string::npos) return fail(nullptr, "path holds a NUL character");
  // An absolute path never starts with "file:", so a URI-enabled SQLite takes it as a plain name.
  const std::string absolute =
      platform::utf8_of(std::filesystem::absolute(platform::path_from_utf8(path), error));
  if (error) return fail(nullptr, error.message());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(absolute.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return fail(db, db != nullptr ? message(db) : "out of memory");
  }
  // Schema code of an outside file must not run functions with side effects.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (sqlite3_busy_timeout(db, 500) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA query_only=ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db, message(db));
  }
  return WbBase(db);
}

std::expected<std::int64_t, WbReadError> read_data_version(const WbBase& base) {
  Statement stmt(base.handle(), "PRAGMA data_version");
  if (!stmt.ok()) return std::unexpected(read_error(base.handle(), stmt.rc()));
  if (sqlite3_bind_parameter_count(stmt.get()) != 0)
    return std::unexpected(WbReadError{"unexpected parameters"});
  auto patience = kWriterWait;
  wait_for_writer(base.handle(), patience);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::unexpected(WbReadError{"no data version"});
  if (rc != SQLITE_ROW) return std::unexpected(read_error(base.handle(), rc));
  return sqlite3_column_int64(stmt.get(), 0);
}

std::expected<void, WbReadError> read_wb_rows(
    const WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    std::size_t rows_per_read) {
  sqlite3* db = base.handle();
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
    return std::unexpected(
        WbReadError{"Формат базы WB не поддерживается: нужны goods_in_pick_point, item_uid, cell и "
                    "scanned_code."});
  }
  if (sqlite3_bind_parameter_count(stmt.get()) != (keyed ? 2 : 0))
    return std::unexpected(WbReadError{"unexpected parameters"});
  // A change while the rows are read in batches can make more rows pass by than the table ever
  // held at once: the limit holds only for a reading the data version shows unchanged.
  const auto version = read_data_version(base);
  if (!version) return std::unexpected(version.error());
  std::vector<KeyedRow> batch;
  std::size_t total = 0;
  std::int64_t from = keyed ? std::numeric_limits<std::int64_t>::min() : 0;
  auto patience = kWriterWait;
  for (;;) {
    std::int64_t last = 0;
    const auto read = read_batch(db, stmt.get(), keyed, from, rows_per_read, batch, last, patience);
    if (!read) return std::unexpected(read.error());
    total += batch.size();
    if (total > kWbRowLimit) {
      const auto now = read_data_version(base);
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

std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(const WbBase& base) {
  std::vector<WbRow> rows;
  auto read = read_wb_rows(base, [&](std::int64_t, const WbRow& row) { rows.push_back(row); });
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
  const bool held = counts_.contains(key(row.item_uid, row.cell));
  count(row.item_uid, row.cell, 1);
  return !held && row.cell != "0";
}

void SeenCells::finish() {
  while (next_ < seen_.rows.size()) dropped_.push_back(next_++);
  for (const std::size_t dropped : dropped_) {
    const Row& row = seen_.rows[dropped];
    count(seen_.item_uid(row), seen_.cell(row), -1);
  }
  merge_changes();
  begin();
}

void SeenCells::abandon() {
  for (const Row& row : changed_.rows) count(changed_.item_uid(row), changed_.cell(row), -1);
  begin();
}

void SeenCells::forget(const std::string& item_uid, const std::string& cell) {
  const std::size_t erased = std::erase_if(seen_.rows, [&](const Row& row) {
    return seen_.item_uid(row) == item_uid && seen_.cell(row) == cell;
  });
  if (erased != 0) counts_.erase(key(item_uid, cell));
}

void SeenCells::clear() {
  seen_.clear();
  counts_.clear();
  begin();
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
