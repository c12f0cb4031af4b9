// Read-only access to the Wildberries application's SQLite database.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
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

// A failed read: the sentence for the operator, and whether the file was only locked by its
// writer past the busy time-out, which passes by itself.
struct WbReadError {
  std::string text;
  bool locked = false;
};

// Opens a regular file read-only, with a 500 ms busy time-out and writes refused.
std::expected<WbBase, std::string> open_wb_base(const std::string& path);

// Changes whenever another connection commits to the file.
std::expected<std::int64_t, WbReadError> read_data_version(const WbBase& base);

// Every row with a cell, in the database's order; at most `kWbRowLimit`.
std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(const WbBase& base);

// Opens a base, reads it once and closes it: a base is usable exactly when this succeeds.
std::expected<void, std::string> test_wb_base(const std::string& path);

// The cells one item held in the table: one as a rule, kept in place, so that comparing a row
// costs no further look-up; rows that share an item add the others.
struct ItemCells {
  std::string cell;
  std::vector<std::string> more;

  bool holds(const std::string& other) const;
  void add(const std::string& other);
  // Answers whether a cell is left.
  bool remove(const std::string& other);
};

// By `item_uid`.
using SeenCells = std::unordered_map<std::string, ItemCells>;

// Whether `cells` holds this cell of this item.
bool holds(const SeenCells& cells, const std::string& item_uid, const std::string& cell);

// Rows whose cell their item did not hold in `seen` (a new item or another cell), each item and
// cell once, in table order; a cell "0" is never printed.
std::vector<WbRow> collect_unseen_rows(const std::vector<WbRow>& rows, const SeenCells& seen);

}  // namespace wb
