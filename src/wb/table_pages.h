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
};

// A row's three values as SQLite gives them as text; none for NULL. Valid during the call.
using PageRow = std::array<std::optional<std::string_view>, 3>;

// Reads `size` bytes of the file from `offset` on into `into`; answers how many were read (fewer
// only at the end of the file), none when the file cannot be read.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t offset, unsigned char* into,
                                                        std::size_t size)>;

// The pages of one file, each read once when first asked for (with a few after it). Its memory
// serves the next file.
class FilePages {
 public:
  // Starts on a file of `size` bytes; whether its header is one this reader reads (UTF-8, a
  // rollback journal).
  bool begin(ReadAt read, std::uint64_t size);
  // Page `number`, counted from 1; none past the file's pages or when it cannot be read.
  const unsigned char* page(std::uint32_t number);
  std::uint32_t usable() const { return usable_; }
  std::uint32_t pages() const { return pages_; }

 private:
  ReadAt read_;
  std::uint32_t page_size_ = 0;
  std::uint32_t usable_ = 0;  // a page's size less the bytes reserved at its end
  std::uint32_t pages_ = 0;
  std::vector<std::uint32_t> slots_;  // by page number: 1 + its buffer's place, 0 unread
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::vector<unsigned char> chunk_;
  std::size_t used_ = 0;  // buffers holding pages of this file
};

// Reads every page of the table's tree and checks it whole: whether this reader reads all of
// it. Else the file holds something only SQLite reads.
bool load_table_pages(FilePages& pages, const TableLayout& layout);

// Hands every row of a table loaded whole to `visit`, in b-tree order, until it answers false;
// no page is read from the file again. Answers whether every row was visited.
bool visit_table_rows(FilePages& pages, const TableLayout& layout,
                      const std::function<bool(std::int64_t rowid, const PageRow&)>& visit);

}  // namespace wb
