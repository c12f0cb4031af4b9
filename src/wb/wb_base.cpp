#include "wb/wb_base.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "json/utf8.h"
#include "platform/files.h"

namespace wb {
namespace {

constexpr char kCellQuery[] =
    "SELECT CAST(item_uid AS TEXT), CAST(cell AS TEXT), "
    "CAST(COALESCE(scanned_code,'') AS TEXT) FROM goods_in_pick_point "
    "WHERE cell IS NOT NULL AND CAST(cell AS TEXT) != '' LIMIT 100001";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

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

// A column as UTF-8 text; NULL or invalid UTF-8 makes the row unreadable.
std::expected<std::string, WbReadError> text_column(sqlite3_stmt* stmt, int column) {
  const auto* bytes = sqlite3_column_text(stmt, column);
  const char* name = kColumns[column];
  if (bytes == nullptr) {
    return std::unexpected(
        WbReadError{std::string("В базе WB есть запись без значения ") + name + "."});
  }
  std::string text(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(stmt, column));
  if (!utf8::is_valid(text)) {
    return std::unexpected(
        WbReadError{std::string("В базе WB значение ") + name + " не в кодировке UTF-8."});
  }
  return text;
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
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::unexpected(WbReadError{"no data version"});
  if (rc != SQLITE_ROW) return std::unexpected(read_error(base.handle(), rc));
  return sqlite3_column_int64(stmt.get(), 0);
}

std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(const WbBase& base) {
  Statement stmt(base.handle(), kCellQuery);
  if (!stmt.ok()) {
    // Preparing reads the schema, so a locked file fails here too: that is no format fault.
    if (auto error = read_error(base.handle(), stmt.rc()); error.locked) {
      return std::unexpected(error);
    }
    return std::unexpected(
        WbReadError{"Формат базы WB не поддерживается: нужны goods_in_pick_point, item_uid, cell и "
                    "scanned_code."});
  }
  if (sqlite3_bind_parameter_count(stmt.get()) != 0)
    return std::unexpected(WbReadError{"unexpected parameters"});
  std::vector<WbRow> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(read_error(base.handle(), rc));
    WbRow row;
    for (auto [column, target] :
         {std::pair{0, &row.item_uid}, {1, &row.cell}, {2, &row.scanned_code}}) {
      auto text = text_column(stmt.get(), column);
      if (!text) return std::unexpected(text.error());
      *target = std::move(*text);
    }
    rows.push_back(std::move(row));
  }
  if (rows.size() > kWbRowLimit) {
    return std::unexpected(WbReadError{"В базе более 100 000 записей. Автопечать не запущена."});
  }
  return rows;
}

std::expected<void, std::string> test_wb_base(const std::string& path) {
  auto base = open_wb_base(path);
  if (!base) return std::unexpected(base.error());
  auto rows = check_wb_schema(*base);
  if (!rows) return std::unexpected(std::move(rows.error().text));
  return {};
}

bool ItemCells::holds(const std::string& other) const {
  return cell == other || std::ranges::find(more, other) != more.end();
}

void ItemCells::add(const std::string& other) {
  if (!holds(other)) more.push_back(other);
}

bool ItemCells::remove(const std::string& other) {
  if (cell != other) {
    std::erase(more, other);
    return true;
  }
  if (more.empty()) return false;
  cell = std::move(more.back());
  more.pop_back();
  return true;
}

bool holds(const SeenCells& cells, const std::string& item_uid, const std::string& cell) {
  const auto item = cells.find(item_uid);
  return item != cells.end() && item->second.holds(cell);
}

std::vector<WbRow> collect_unseen_rows(const std::vector<WbRow>& rows, const SeenCells& seen) {
  std::vector<WbRow> unseen;
  SeenCells taken;  // of the rows yielded: a second row of the same item and cell is no new cell
  for (const auto& row : rows) {
    if (row.cell == "0" || holds(seen, row.item_uid, row.cell) ||
        holds(taken, row.item_uid, row.cell)) {
      continue;
    }
    if (auto [item, added] = taken.try_emplace(row.item_uid, ItemCells{row.cell}); !added) {
      item->second.add(row.cell);
    }
    unseen.push_back(row);
  }
  return unseen;
}

}  // namespace wb
