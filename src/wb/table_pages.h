// A table's rows read straight from the bytes of an SQLite database file: the reading of a copy
// of the Wildberries base taken without SQLite's locks, where SQLite itself would build every
// row through its virtual machine. Only what the cell table needs is read: the b-tree of a table
// with rowids in a UTF-8 file, three of its columns as SQLite gives them as text. Anything else
// (another encoding, a real number, a damaged page) is left to SQLite.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace wb {

// Where a table's rows are, and where its three columns stand in them.
struct TableLayout {
  std::uint32_t root = 0;  // the first page of its b-tree
  std::array<std::uint32_t, 3> place{};
  // A column added after rows were written is missing from those rows: SQLite then gives its
  // declared default, which only SQLite knows how to read.
  std::array<bool, 3> has_default{};
  bool operator==(const TableLayout&) const = default;
};

// A row's three values as SQLite gives them as text; none for NULL. Valid during the call.
using PageRow = std::array<std::optional<std::string_view>, 3>;

// Reads `size` bytes of the file from `offset` on into `into`; answers how many were read (fewer
// only at the end of the file), none when the file cannot be read.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t offset, unsigned char* into,
                                                        std::size_t size)>;

// The pages of one reading of a file, each read once when first asked for (with a few after it).
// A page keeps its memory from one reading to the next, and a version that moves on only when
// its bytes change, so that what was made of its bytes before can serve again.
class FilePages {
 public:
  // Starts a reading of a file of `size` bytes; whether its header is one this reader reads
  // (UTF-8).
  bool begin(ReadAt read, std::uint64_t size);
  // Page `number`, counted from 1; none past the file's pages or when it cannot be read.
  const unsigned char* page(std::uint32_t number);
  // The version of the bytes of a page this reading holds: never the same for other bytes.
  std::uint64_t version(std::uint32_t number) const { return pages_held_[number].version; }
  std::uint32_t usable() const { return usable_; }
  std::uint32_t pages() const { return pages_; }

 private:
  struct Held {
    std::unique_ptr<unsigned char[]> bytes;
    std::uint64_t version = 0;
    std::uint64_t reading = 0;  // the reading that last read it
  };

  ReadAt read_;
  std::uint32_t page_size_ = 0;
  std::uint32_t usable_ = 0;  // a page's size less the bytes reserved at its end
  std::uint32_t pages_ = 0;
  std::vector<Held> pages_held_;  // by page number
  std::vector<unsigned char> chunk_;
  std::uint64_t reading_ = 0;
  std::uint64_t versions_ = 0;
};

// Reads every page of the table's tree and checks it whole: whether this reader reads all of
// it. Else the file holds something only SQLite reads.
bool load_table_pages(FilePages& pages, const TableLayout& layout);

// What a walk over a table's rows hands over, leaf page by leaf page, in b-tree order.
struct RowVisitor {
  // Whether the rows of leaf page `number`, holding the bytes of `version`, are known already
  // (from an earlier reading): the visitor has then handed them over itself, and they are not
  // read. Asked before each leaf page; none asks nothing.
  std::function<bool(std::uint32_t number, std::uint64_t version)> known;
  // A row of the leaf page being read; answers whether to go on.
  std::function<bool(std::int64_t rowid, const PageRow&)> row;
  // Every row of that leaf page was handed over; `alone` when they all came from the page's own
  // bytes (none went on into overflow pages, whose bytes its version does not cover). Optional.
  std::function<void(std::uint32_t number, std::uint64_t version, bool alone)> leaf_done;
};

// Hands every row of a table loaded whole to `visit`, until it answers false; no page is read
// from the file again. Answers whether every row was visited.
bool visit_table_rows(FilePages& pages, const TableLayout& layout, const RowVisitor& visit);

}  // namespace wb
