#include "wb/table_pages.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace wb {
namespace {

using Byte = unsigned char;

enum class PagesRead { done, stopped, left_to_sqlite };

constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its NUL, the file's first 16 bytes
constexpr Byte kInteriorTable = 0x05;
constexpr Byte kLeafTable = 0x0d;
constexpr std::size_t kMaxDepth = 40;  // SQLite itself goes no deeper than 20
constexpr std::uint32_t kPagesPerRead = 16;

std::uint32_t u16(const Byte* at) {
  return std::uint32_t{at[0]} << 8 | at[1];
}

std::uint32_t u32(const Byte* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// SQLite's variable-length integer at `at`, at most 9 bytes, none of them at or past `end`.
inline bool varint(const Byte*& at, const Byte* end, std::uint64_t& value) {
  if (at < end && *at < 0x80) {  // most of them: one byte
    value = *at++;
    return true;
  }
  value = 0;
  for (int i = 0; i < 8; ++i) {
    if (at >= end) return false;
    const Byte byte = *at++;
    value = value << 7 | (byte & 0x7f);
    if ((byte & 0x80) == 0) return true;
  }
  if (at >= end) return false;
  value = value << 8 | *at++;
  return true;
}

// One walk over the tree; `visit` is null for the walk that only checks it.
class Walk {
 public:
  Walk(FilePages& file, const TableLayout& layout, const RowVisitor* visit)
      : file_(file), layout_(layout), visit_(visit) {}

  PagesRead run() {
    if (!enter(layout_.root)) return PagesRead::left_to_sqlite;
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.leaf) {
        const Level leaf = level;
        stack_.pop_back();
        const PagesRead read = leaf_rows(leaf);
        if (read != PagesRead::done) return read;
        continue;
      }
      if (level.next > level.cells) {
        stack_.pop_back();
        continue;
      }
      const Byte* header = level.page + level.header;
      const std::uint32_t next = level.next++;
      const std::uint32_t child = next == level.cells ? u32(header + 8) : u32(cell_at(level, next));
      if (!enter(child)) return PagesRead::left_to_sqlite;
    }
    return PagesRead::done;
  }

 private:
  struct Level {
    std::uint32_t number = 0;
    const Byte* page = nullptr;
    std::uint32_t header = 0;  // where the page's header starts: after the file's, on page 1
    std::uint32_t cells = 0;
    std::uint32_t next = 0;  // of an interior page: the next child to enter
    bool leaf = false;
  };

  // A page of the tree; its cell pointers lie within it, pointing inside it.
  bool enter(std::uint32_t number) {
    const Byte* page = file_.page(number);
    if (page == nullptr || ++entered_ > file_.pages() || stack_.size() == kMaxDepth) return false;
    Level level{number, page, number == 1 ? static_cast<std::uint32_t>(kHeaderSize) : 0};
    const Byte type = page[level.header];
    if (type != kInteriorTable && type != kLeafTable) return false;
    level.leaf = type == kLeafTable;
    level.cells = u16(page + level.header + 3);
    const std::uint32_t pointers = level.header + (level.leaf ? 8 : 12);
    if (pointers + 2 * level.cells > file_.usable()) return false;
    for (std::uint32_t cell = 0; cell < level.cells; ++cell) {
      const std::uint32_t at = u16(page + pointers + 2 * cell);
      if (at < pointers + 2 * level.cells || at + (level.leaf ? 2 : 5) > file_.usable()) {
        return false;
      }
    }
    stack_.push_back(level);
    return true;
  }

  // The rows of a leaf page, unless the visitor knows them already from its bytes.
  PagesRead leaf_rows(const Level& leaf) {
    if (visit_ != nullptr && visit_->known &&
        visit_->known(leaf.number, file_.version(leaf.number))) {
      return PagesRead::done;
    }
    alone_ = true;
    for (std::uint32_t cell = 0; cell < leaf.cells; ++cell) {
      const PagesRead read = row(leaf, cell);
      if (read != PagesRead::done) return read;
    }
    if (visit_ != nullptr && visit_->leaf_done) {
      visit_->leaf_done(leaf.number, file_.version(leaf.number), alone_);
    }
    return PagesRead::done;
  }

  const Byte* cell_at(const Level& level, std::uint32_t cell) const {
    const std::uint32_t pointers = level.header + (level.leaf ? 8 : 12);
    return level.page + u16(level.page + pointers + 2 * cell);
  }

  PagesRead row(const Level& leaf, std::uint32_t cell) {
    const Byte* at = cell_at(leaf, cell);
    const Byte* end = leaf.page + file_.usable();
    std::uint64_t size = 0, key = 0;
    if (!varint(at, end, size) || !varint(at, end, key)) return PagesRead::left_to_sqlite;
    const auto rowid = static_cast<std::int64_t>(key);
    if (rows_ != 0 && rowid <= last_rowid_) return PagesRead::left_to_sqlite;
    ++rows_;
    last_rowid_ = rowid;
    const auto payload = payload_of(at, end, size);
    if (!payload) return PagesRead::left_to_sqlite;
    PageRow values;
    if (!record(*payload, values)) return PagesRead::left_to_sqlite;
    if (visit_ == nullptr) return PagesRead::done;
    return visit_->row(rowid, values) ? PagesRead::done : PagesRead::stopped;
  }

  // The payload of `size` bytes that starts at `at`: in place, or gathered from its overflow
  // pages.
  std::optional<std::string_view> payload_of(const Byte* at, const Byte* end, std::uint64_t size) {
    const std::uint64_t usable = file_.usable();
    const std::uint64_t most_in_place = usable - 35;
    if (size <= most_in_place) {
      if (size > static_cast<std::uint64_t>(end - at)) return std::nullopt;
      return std::string_view(reinterpret_cast<const char*>(at), size);
    }
    if (size > std::uint64_t{file_.pages()} * usable) return std::nullopt;
    const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
    const std::uint64_t kept = least + (size - least) % (usable - 4);
    const std::uint64_t in_place = kept <= most_in_place ? kept : least;
    if (in_place + 4 > static_cast<std::uint64_t>(end - at)) return std::nullopt;
    alone_ = false;
    gathered_.assign(reinterpret_cast<const char*>(at), in_place);
    std::uint32_t next = u32(at + in_place);
    for (std::uint32_t chain = 0; gathered_.size() < size; ++chain) {
      const Byte* page = file_.page(next);
      if (page == nullptr || chain == file_.pages()) return std::nullopt;
      const std::size_t take = std::min<std::uint64_t>(usable - 4, size - gathered_.size());
      gathered_.append(reinterpret_cast<const char*>(page + 4), take);
      next = u32(page);
    }
    return gathered_;
  }

  // The three columns of a record, as SQLite gives them as text.
  bool record(std::string_view payload, PageRow& values) {
    const auto* start = reinterpret_cast<const Byte*>(payload.data());
    const Byte* at = start;
    std::uint64_t header_size = 0;
    if (!varint(at, start + payload.size(), header_size) || header_size > payload.size() ||
        header_size < static_cast<std::uint64_t>(at - start)) {
      return false;
    }
    const Byte* header_end = start + header_size;
    std::uint64_t offset = header_size;
    std::array<bool, 3> found{};
    for (std::uint32_t column = 0; at < header_end; ++column) {
      std::uint64_t type = 0;
      if (!varint(at, header_end, type) || type == 10 || type == 11) return false;
      const std::uint64_t size =
          type >= 12 ? (type - 12) / 2 : kFixedSizes[std::min<std::uint64_t>(type, 9)];
      if (size > payload.size() - std::min<std::uint64_t>(offset, payload.size())) return false;
      for (std::size_t i = 0; i < 3; ++i) {
        if (layout_.place[i] != column) continue;
        found[i] = true;
        if (type == 7) return false;  // a real number: SQLite's own way of writing it as text
        if (visit_ != nullptr) value(type, start + offset, size, i, values[i]);
      }
      offset += size;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (found[i]) continue;
      if (layout_.has_default[i]) return false;
      values[i].reset();
    }
    return true;
  }

  // A value of a type other than a real number, as SQLite gives it as text.
  void value(std::uint64_t type, const Byte* at, std::uint64_t size, std::size_t i,
             std::optional<std::string_view>& value) {
    if (type == 0) {
      value.reset();
    } else if (type <= 6 || type == 8 || type == 9) {
      std::int64_t number = type == 9 ? 1 : 0;
      if (type <= 6) {
        number = static_cast<std::int8_t>(at[0]);  // the sign of the first byte
        for (std::uint64_t byte = 1; byte < size; ++byte) {
          number = static_cast<std::int64_t>(static_cast<std::uint64_t>(number) << 8 | at[byte]);
        }
      }
      auto& text = numbers_[i];
      value = std::string_view(text.data(),
                               std::to_chars(text.data(), text.data() + text.size(), number).ptr);
    } else {
      value = std::string_view(reinterpret_cast<const char*>(at), size);
    }
  }

  // The sizes of the serial types 0 to 9.
  static constexpr std::uint64_t kFixedSizes[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};

  FilePages& file_;
  const TableLayout& layout_;
  const RowVisitor* visit_;
  std::vector<Level> stack_;
  std::uint32_t entered_ = 0;
  std::uint64_t rows_ = 0;
  std::int64_t last_rowid_ = 0;
  std::string gathered_;
  bool alone_ = true;  // whether the rows of the leaf being read came from its bytes alone
  std::array<std::array<char, 24>, 3> numbers_{};
};

}  // namespace

bool FilePages::begin(ReadAt read, std::uint64_t size) {
  read_ = std::move(read);
  ++reading_;
  pages_ = 0;
  Byte header[kHeaderSize];
  const auto got = read_(0, header, kHeaderSize);
  if (!got || *got < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  const std::uint32_t page_size = u16(header + 16) == 1 ? 65536 : u16(header + 16);
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return false;
  const std::uint32_t usable = page_size - header[20];
  // Both versions 1 (a rollback journal) or both 2 (WAL): the pages are the same.
  if (usable < 480 || header[18] != header[19] || header[18] < 1 || header[18] > 2) return false;
  if (header[21] != 64 || header[22] != 32 || header[23] != 32 || u32(header + 56) != 1) {
    return false;
  }
  // Pages of another size, or read to another length, are other bytes.
  if (page_size != page_size_ || usable != usable_) pages_held_.clear();
  page_size_ = page_size;
  usable_ = usable;
  pages_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(size / page_size, UINT32_MAX));
  // The size in the header counts when the writer that changed the file last kept it.
  if (u32(header + 92) == u32(header + 24) && u32(header + 28) != 0) {
    if (u32(header + 28) > pages_) return false;
    pages_ = u32(header + 28);
  }
  if (pages_held_.size() < std::size_t{pages_} + 1) pages_held_.resize(std::size_t{pages_} + 1);
  return true;
}

// A table's pages mostly follow one another in the file: the pages after the one asked for are
// read with it, a few at a time, rather than in a call each.
const Byte* FilePages::page(std::uint32_t number) {
  if (number == 0 || number > pages_) return nullptr;
  if (pages_held_[number].reading == reading_) return pages_held_[number].bytes.get();
  const std::uint32_t count = std::min<std::uint32_t>(kPagesPerRead, pages_ - number + 1);
  chunk_.resize(std::size_t{count} * page_size_);
  const auto got = read_(std::uint64_t{number - 1} * page_size_, chunk_.data(), chunk_.size());
  if (!got || *got < page_size_) return nullptr;
  for (std::uint32_t i = 0; i < *got / page_size_; ++i) {
    Held& held = pages_held_[number + i];
    if (held.reading == reading_) continue;
    held.reading = reading_;
    const Byte* bytes = chunk_.data() + std::size_t{i} * page_size_;
    if (held.bytes != nullptr && std::memcmp(held.bytes.get(), bytes, page_size_) == 0) continue;
    if (held.bytes == nullptr) held.bytes = std::make_unique<Byte[]>(page_size_);
    std::memcpy(held.bytes.get(), bytes, page_size_);
    held.version = ++versions_;
  }
  return pages_held_[number].bytes.get();
}

bool load_table_pages(FilePages& pages, const TableLayout& layout) {
  return Walk(pages, layout, nullptr).run() == PagesRead::done;
}

bool visit_table_rows(FilePages& pages, const TableLayout& layout, const RowVisitor& visit) {
  return Walk(pages, layout, &visit).run() == PagesRead::done;
}

}  // namespace wb
