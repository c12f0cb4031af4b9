// Read-only access to the Wildberries application's SQLite database.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace wb {

// One row of `goods_in_pick_point` that has a cell.
struct WbRow {
  std::string item_uid;
  std::string cell;
  std::string scanned_code;  // "" when the database holds none
  bool operator==(const WbRow&) const = default;
};

// An open read-only connection; closed with the object. Used by one thread at a time.
class WbBase {
 public:
  explicit WbBase(sqlite3* db) : db_(db) {}
  WbBase(WbBase&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  WbBase& operator=(WbBase&& other) noexcept;
  WbBase(const WbBase&) = delete;
  WbBase& operator=(const WbBase&) = delete;
  ~WbBase();

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_;
};

inline constexpr std::size_t kWbRowLimit = 100'000;
// Rows read under one shared lock: a writer that finds the lock taken at its commit fails at
// once unless it waits, so the lock is held for a fraction of a millisecond at a time.
inline constexpr std::size_t kWbRowsPerRead = 1'000;

// A failed read: the sentence for the operator, and whether it passes by itself: the file was
// locked by its writer past the busy time-out, or its rows changed while they were read.
struct WbReadError {
  std::string text;
  bool passing = false;
};

// Opens a regular file read-only, with a 500 ms busy time-out and writes refused.
std::expected<WbBase, std::string> open_wb_base(const std::string& path);

// Changes whenever another connection commits to the file.
std::expected<std::int64_t, WbReadError> read_data_version(const WbBase& base);

// Hands every row with a cell to `visit`, in rowid order, at most `kWbRowLimit`. The rows are
// read `rows_per_read` at a time, each batch in a read transaction of its own that has ended
// before its rows are visited: a row that the Wildberries application changes meanwhile is read
// as it was or as it is, and the change shows in the data version. A view, or a table without
// rowids, is read in one transaction; `visit` is given a row's rowid (there, its place in the
// reading). After a failure some rows may have been visited.
std::expected<void, WbReadError> read_wb_rows(
    const WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    std::size_t rows_per_read = kWbRowsPerRead);

// Every row with a cell, in rowid order; at most `kWbRowLimit`.
std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(const WbBase& base);

// Opens a base, reads it once and closes it: a base is usable exactly when this succeeds.
std::expected<void, std::string> test_wb_base(const std::string& path);

// What was seen of the table: its rows by rowid, and for every item the cells its rows held
// (rows that share an item may hold several). A reading of the table goes over it in rowid order
// and compares each row with the one seen at its rowid: an unchanged row costs no look-up and no
// copy, so a reading after a change to one row costs little more than SQLite's own scan.
class SeenCells {
 public:
  // Starts a reading of the whole table.
  void begin();
  // Whether this reading found the row's cell new to its item (a new item or another cell);
  // records it, so a second row of the same item and cell is not new. A cell "0" never is new.
  // Rows come in ascending rowid order.
  bool see(std::int64_t rowid, const WbRow& row);
  // Ends a complete reading: the rows it did not find are forgotten.
  void finish();
  // Ends a failed reading: what was seen stays as it was before the reading.
  void abandon();
  // Forgets one cell of an item, so that the next reading finds it new again.
  void forget(const std::string& item_uid, const std::string& cell);
  void clear();

 private:
  // A row as seen: its item and cell are kept one after another in a text of their own, so
  // that a reading compares them in the order of memory.
  struct Row {
    std::int64_t rowid = 0;
    std::size_t at = 0;
    std::uint32_t item_size = 0;
    std::uint32_t cell_size = 0;
  };
  struct Rows {
    std::vector<Row> rows;
    std::string text;

    void add(std::int64_t rowid, std::string_view item_uid, std::string_view cell);
    std::string_view item_uid(const Row& row) const {
      return {text.data() + row.at, row.item_size};
    }
    std::string_view cell(const Row& row) const {
      return {text.data() + row.at + row.item_size, row.cell_size};
    }
    void clear();
  };

  const std::string& key(std::string_view item_uid, std::string_view cell);
  void count(std::string_view item_uid, std::string_view cell, int by);
  void merge_changes();

  Rows seen_;  // of the last complete reading, by rowid
  // Item and cell: the rows holding it, those of the last complete reading and those that the
  // current one found changed.
  std::unordered_map<std::string, std::size_t> counts_;
  // The current reading: where it stands in `seen_`, the rows of `seen_` it did not find
  // unchanged, and the rows it found that `seen_` did not hold.
  std::size_t next_ = 0;
  std::vector<std::size_t> dropped_;
  Rows changed_;
  Rows tail_;  // reused by `merge_changes`
  std::string key_;
};

}  // namespace wb
