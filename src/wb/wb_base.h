// Read-only access to the Wildberries application's SQLite database.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;

namespace wb {

class TableCopy;

// One row of `goods_in_pick_point` that has a cell.
struct WbRow {
  std::string item_uid;
  std::string cell;
  std::string scanned_code;  // "" when the database holds none
  bool operator==(const WbRow&) const = default;
};

// A base being read. A base in a rollback journal is read while no write is under way, without
// any lock of SQLite's, so the Wildberries application never
// finds it locked, even where it commits without a busy time-out. A WAL base, whose readers
// never lock its writers out, is read through a read-only connection. Nothing holds the file
// open between readings: a connection kept open would keep a WAL base's log alive after the
// Wildberries application closes its own, and SQLite would apply that log to a file moved into
// the base's place. Used by one thread at a time.
class WbBase {
 public:
  explicit WbBase(std::string path);
  WbBase(WbBase&& other) noexcept;
  WbBase& operator=(WbBase&& other) noexcept;
  WbBase(const WbBase&) = delete;
  WbBase& operator=(const WbBase&) = delete;
  ~WbBase();

  const std::string& path() const { return path_; }
  // The connection of a reading under way; none between readings.
  sqlite3* handle() const { return db_; }
  // Opens the connection (read-only, with a 500 ms busy time-out and writes refused) unless
  // open; a reading closes it before it ends.
  std::expected<sqlite3*, std::string> connect();
  void disconnect();
  // What the readings keep for the next: the file's pages and the rows read from each, and
  // what was learnt of the writer's journal.
  TableCopy& copy() { return *copy_; }
  // The number of the last reading, if it handed over every row from the file's pages; else 0.
  // No two readings of any bases share a number.
  std::uint64_t last_reading() const;

 private:
  std::string path_;  // absolute
  sqlite3* db_ = nullptr;
  // Held while the connection is open: see `read_data_version`.
  std::shared_lock<std::shared_mutex> open_;
  std::unique_ptr<TableCopy> copy_;
};

inline constexpr std::size_t kWbRowLimit = 100'000;
// Rows of a WAL base read by SQLite in one read transaction: a long one would keep the base's
// log from being written back into the file.
inline constexpr std::size_t kWbRowsPerRead = 1'000;
// How long a base in a rollback journal is read without a lock while a write seems under way.
inline constexpr std::chrono::milliseconds kSteadyWait{200};

// A failed read: the sentence for the operator, and whether it passes by itself: the file locked
// by its writer past the busy time-out, or its rows changed while they were read. A write under
// way is no fault at all: the reading is only tried again.
struct WbReadError {
  std::string text;
  bool passing = false;
  bool under_way = false;
};

// Checks that a path names a regular file; nothing is opened yet.
std::expected<WbBase, std::string> open_wb_base(const std::string& path);

// Changes whenever another connection commits to the file, read without a connection: the
// change counter in the file's header, and the file's size and time (a writer in exclusive
// locking mode leaves the counter as it is); for a WAL base, whose commits go to its log, also
// the size and time of its log and the header of the log's index in "-shm", which every commit
// rewrites. (The index is read while no connection of this process has it open:
// closing a descriptor of it would release that connection's locks, which belong to the process.)
struct WbVersion {
  bool wal = false;
  std::int64_t value = 0;
  std::string files;
  bool operator==(const WbVersion&) const = default;
};
std::expected<WbVersion, WbReadError> read_data_version(WbBase& base);

// Hands every row with a cell to `visit`, in rowid order, at most `kWbRowLimit`. A base in a
// rollback journal is read as it was at one commit: without a lock while its journal shows no
// write under way, else (once that has lasted `kSteadyWait`, as with a writer that keeps its
// journal and commits often) under SQLite's shared lock, held while the table's pages are read.
// A WAL base is read as its log's last commit leaves it, from the pages of the file and the log,
// in a read transaction of a connection opened for the reading. A base whose table those pages
// do not give (see `table_pages.h`) goes to SQLite: a WAL base `rows_per_read` rows at a time,
// each batch in a read transaction of its own that has ended before its rows are visited, so a
// row that the Wildberries application changes meanwhile is read as it was or as it is, and the
// change shows in the data version. A view, or a table without rowids, is read in one
// transaction; `visit` is given a row's rowid (there, its place in the reading). After a failure
// some rows may have been visited.
//
// A caller that keeps what the reading numbered `since` handed over may take rows unchanged since
// then without their visits: `keep` is offered the `count` rows with a cell, from rowid `first`
// to `last`, of each leaf page whose bytes that reading met; rows it does not take are visited.
struct KnownRows {
  std::uint64_t since = 0;  // WbBase::last_reading() after the caller's last complete reading
  std::function<bool(std::int64_t first, std::int64_t last, std::size_t count)> keep;
};
std::expected<void, WbReadError> read_wb_rows(
    WbBase& base, const std::function<void(std::int64_t rowid, const WbRow&)>& visit,
    std::size_t rows_per_read = kWbRowsPerRead, const KnownRows& known = {});

// Every row with a cell, in rowid order; at most `kWbRowLimit`. A reading once: where a write
// is under way, the base is read under SQLite's shared lock at once.
std::expected<std::vector<WbRow>, WbReadError> check_wb_schema(WbBase& base);

// Reads a base once: a base is usable exactly when this succeeds.
std::expected<void, std::string> test_wb_base(const std::string& path);

// What was seen of the table: its rows by rowid, and for every item the cells its rows held
// (rows that share an item may hold several). A reading of the table goes over it in rowid order
// and compares each row with the one seen at its rowid: an unchanged row costs no look-up and no
// copy, so a reading after a change to one row costs little more than SQLite's own scan. An
// item gone from the table keeps its cells: they are not new when it comes back with them (a
// table emptied and written anew), only a cell that changed while the item stayed is.
class SeenCells {
 public:
  // Starts a reading of the whole table.
  void begin();
  // Whether this reading found the row's cell new to its item (a new item or another cell);
  // records it, so a second row of the same item and cell is not new. A cell "0" never is new.
  // Rows come in ascending rowid order.
  bool see(std::int64_t rowid, const WbRow& row);
  // Rows the reading numbered reading() handed over too: `count` rows from rowid `first` to
  // `last`, all unchanged. Answers whether they are the rows seen there (else they are to be seen).
  bool keep(std::int64_t first, std::int64_t last, std::size_t count);
  // Ends a complete reading, numbered `reading` (WbBase::last_reading): the rows it did not find
  // are forgotten, the cells of items it did not find at all kept aside (of the latest
  // `kWbRowLimit` items) until the item is found again.
  void finish(std::uint64_t reading = 0);
  // The number of the reading what is seen follows, 0 when it follows none or changed since.
  std::uint64_t reading() const { return reading_; }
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
  void count_item(std::string_view item_uid, int by);
  void keep_gone(std::string_view item_uid, std::string_view cell);
  bool gone_with(std::string_view item_uid, std::string_view cell) const;
  void forget_gone(std::string_view item_uid);
  void merge_changes();

  Rows seen_;  // of the last complete reading, by rowid
  // Item and cell: the rows holding it, those of the last complete reading and those that the
  // current one found changed.
  std::unordered_map<std::string, std::size_t> counts_;
  std::unordered_map<std::string, std::size_t> items_;  // the rows holding each item, likewise
  // Items gone from the table, oldest first, and the cells they held.
  struct Gone {
    std::list<std::string>::iterator at;  // in `gone_order_`
    std::vector<std::string> cells;
  };
  std::list<std::string> gone_order_;
  std::unordered_map<std::string, Gone> gone_;
  // The current reading: where it stands in `seen_`, the rows of `seen_` it did not find
  // unchanged, and the rows it found that `seen_` did not hold.
  std::size_t next_ = 0;
  std::vector<std::size_t> dropped_;
  Rows changed_;
  Rows tail_;  // reused by `merge_changes`
  std::string key_;
  std::uint64_t reading_ = 0;
};

}  // namespace wb
