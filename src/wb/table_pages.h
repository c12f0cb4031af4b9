// A table's rows read straight from the bytes of an SQLite database file: the reading of a copy
// of the Wildberries base taken without SQLite's locks, where SQLite itself would build every
// row through its virtual machine. Only what the cell table needs is read: the b-tree of a table
// with rowids in a UTF-8 file, three of its columns as SQLite gives them as text. Anything else
// (another encoding, a real number, a damaged page) is left to SQLite.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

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

enum class PagesRead { done, stopped, left_to_sqlite };

// Hands every row of the table to `visit`, in b-tree order, until it answers false (`stopped`).
// The whole tree is checked first: `left_to_sqlite` means the file holds something this reader
// does not read, and then `visit` was never called.
PagesRead read_table_pages(std::string_view file, const TableLayout& layout,
                           const std::function<bool(std::int64_t rowid, const PageRow&)>& visit);

}  // namespace wb
