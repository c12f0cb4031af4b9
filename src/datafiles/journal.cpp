#include <sodium.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "datafiles/datafiles.h"
#include "json/utf8.h"
#include "platform/files.h"

namespace datafiles {
namespace {

// Every line is written with a checksum of its content in front, "<16 hex digits> <content>", so
// that a changed byte is found even where the content still reads as JSON. SipHash under a fixed
// key: a check against damage, not against anyone.
constexpr std::size_t kSumChars = 2 * crypto_shorthash_BYTES;

std::string checksum_of(std::string_view content) {
  static constexpr unsigned char kKey[crypto_shorthash_KEYBYTES] = {};
  unsigned char sum[crypto_shorthash_BYTES];
  crypto_shorthash(sum, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                   kKey);
  char hex[kSumChars + 1];
  sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
  return std::string(hex, kSumChars);
}

std::string line_of(std::string_view content) {
  std::string line = checksum_of(content);
  line.reserve(kSumChars + content.size() + 2);
  line += ' ';
  line += content;
  line += '\n';
  return line;
}

bool is_record(std::string_view content) {
  if (!utf8::is_valid(content)) return false;
  auto value = json::parse(content);
  return value && value->is_object();
}

// The journal's first line and the marks of checkpoints have this content; records never do.
bool is_header(std::string_view content) {
  return content.starts_with("{\"journal_of\":");
}

enum class LineKind { header, record, damaged };
struct Line {
  LineKind kind = LineKind::damaged;
  std::string_view content;
};

// A whole line read: a journal of the former form has no checksums, its lines begin with the
// content itself ("{").
Line read_line(std::string_view line) {
  std::string_view content = line;
  if (!line.starts_with('{')) {
    if (line.size() <= kSumChars || line[kSumChars] != ' ') return {};
    content = line.substr(kSumChars + 1);
    if (line.substr(0, kSumChars) != checksum_of(content)) return {};
  }
  if (is_header(content)) return {LineKind::header, content};
  if (is_record(content)) return {LineKind::record, content};
  return {};
}

// The journal's records that are to be replayed over the text that `header` names: those after
// the last header or mark naming it; all of them when none does. A whole line that does not read
// is skipped and counted, unless it is the first (a header: it holds no record); a torn end
// without its line end is what a crash left of an append never acknowledged. Empty lines are
// none.
struct JournalRecords {
  std::vector<std::string> records;
  bool of_another_text = true;
  std::size_t damaged = 0;
};

JournalRecords records_after(std::string_view journal, std::string_view header) {
  JournalRecords read;
  for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string_view::npos;
       at = end + 1) {
    if (end == at) continue;
    const Line line = read_line(journal.substr(at, end - at));
    if (line.kind == LineKind::damaged) {
      if (at != 0) ++read.damaged;
    } else if (line.kind == LineKind::record) {
      read.records.emplace_back(line.content);
    } else if (line.content == header) {
      read.of_another_text = false;
      read.records.clear();
      read.damaged = 0;
    }
  }
  return read;
}

// The content of a journal that is exactly one header line; none for any other journal.
std::optional<std::string_view> lone_header(std::string_view journal) {
  if (journal.empty() || journal.find('\n') != journal.size() - 1) return std::nullopt;
  const Line line = read_line(journal.substr(0, journal.size() - 1));
  if (line.kind != LineKind::header) return std::nullopt;
  return line.content;
}

// From this size on, a text's hash is taken on a thread of its own: below it, starting the
// thread costs more than the parse it would run beside.
constexpr std::size_t kHashBesideBytes = 1 << 20;

// Runs `hash` and `parse` (either may be empty), side by side for a large text; in turn for a
// small one, or when no thread can be started.
void hash_beside_parse(std::size_t text_bytes, const std::function<void()>& hash,
                       const std::function<void()>& parse) {
  std::jthread beside;
  if (hash && parse && text_bytes >= kHashBesideBytes) {
    try {
      beside = std::jthread(hash);
    } catch (const std::system_error&) {
    }
  }
  if (!beside.joinable() && hash) hash();
  if (parse) parse();
}

std::string lines_of(std::span<const std::string> records) {
  std::string lines;
  for (const std::string& record : records) lines += line_of(record);
  return lines;
}

}  // namespace

// {"journal_of":"<BLAKE2b-256 of the file's text, hex>"}.
std::string journal_header(std::string_view text) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  char hex[2 * crypto_generichash_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("{\"journal_of\":\"") + hex + "\"}";
}

std::filesystem::path journal_path_for(const std::filesystem::path& path) {
  std::filesystem::path journal = path;
  return journal.replace_extension(".journal");
}

namespace {

// The records of `journal` (none when there is none) that follow `text`, which is `parse`d
// meanwhile.
void match_journal(const std::optional<std::string>& journal, const std::string& text,
                   const std::function<void(std::string_view text)>& parse, JournalledText& read) {
  std::string header;
  hash_beside_parse(text.size(),
                    journal ? [&] { header = journal_header(text); } : std::function<void()>(),
                    parse ? [&] { parse(text); } : std::function<void()>());
  if (journal) {
    auto found = records_after(*journal, header);
    read.records = std::move(found.records);
    read.of_another_text = found.of_another_text;
    read.damaged = found.damaged;
    read.at_checkpoint = lone_header(*journal) == header;
  }
}

// A journal without its file (the file deleted or moved away): its records, all of them, to be
// applied to what a missing file gives.
void read_without_file(std::string_view journal, JournalledText& read) {
  auto found = records_after(journal, {});
  read.records = std::move(found.records);
  read.of_another_text = true;
  read.damaged = found.damaged;
}

// None when there is no journal. One that cannot be read is a data file that cannot be read: it
// may hold acknowledged changes, so nothing goes on over it.
std::expected<std::optional<std::string>, TextReadError> read_journal(
    const std::filesystem::path& path) {
  auto journal = read_data_file(journal_path_for(path));
  if (journal) return std::optional(std::move(*journal));
  if (journal.error().not_found) return std::nullopt;
  return std::unexpected(std::move(journal.error()));
}

// Whether the header `named` names `text`, told when asked: a large text is hashed on another
// thread from now on. The text is let go once hashed.
std::future<bool> names_later(std::shared_ptr<const std::string> text, std::string named) {
  const bool large = text->size() >= kHashBesideBytes;
  auto names = [text = std::move(text), named = std::move(named)]() mutable {
    const bool same = journal_header(*text) == named;
    text.reset();
    return same;
  };
  if (large) {
    try {
      return std::async(std::launch::async, names);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, std::move(names));
}

std::expected<void, std::string> saved(const std::filesystem::path& path,
                                       std::expected<void, std::string> written) {
  if (!written) return std::unexpected(save_failure_message(path, written.error()));
  return {};
}

}  // namespace

std::expected<JournalledText, TextReadError> read_journalled(
    const std::filesystem::path& path, const std::function<void(std::string_view text)>& parse) {
  JournalledText read;
  auto text = read_utf8_file(path);
  if (!text && !text.error().not_found) return std::unexpected(std::move(text.error()));
  auto journal = read_journal(path);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!text) {
    if (*journal) read_without_file(**journal, read);
    return read;
  }
  match_journal(*journal, *text, parse, read);
  read.text = std::move(*text);
  return read;
}

std::expected<JournalledStart, TextReadError> read_journalled_start(
    const std::filesystem::path& path, const std::function<void(std::string_view text)>& parse) {
  JournalledStart start;
  auto text = read_utf8_file(path);
  if (!text && !text.error().not_found) return std::unexpected(std::move(text.error()));
  auto journal = read_journal(path);
  if (!journal) return std::unexpected(std::move(journal.error()));
  start.found = text.has_value();
  const auto header = *journal && text ? lone_header(**journal) : std::nullopt;
  if (!header) {
    JournalledText read;
    if (text) {
      start.file_bytes = text->size();
      match_journal(*journal, *text, parse, read);
    } else if (*journal) {
      read_without_file(**journal, read);
    }
    start.records = std::move(read.records);
    start.of_another_text = read.of_another_text;
    start.damaged = read.damaged;
    return start;
  }
  start.file_bytes = text->size();
  auto shared = std::make_shared<const std::string>(std::move(*text));
  start.at_checkpoint = names_later(shared, std::string(*header));
  if (parse) parse(*shared);
  return start;
}

std::expected<std::string, std::string> keep_journal_aside(const std::filesystem::path& path) {
  const auto journal = journal_path_for(path);
  auto bytes = read_data_file(journal);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  const std::string stem = platform::utf8_of(journal.stem());
  for (int number = 1;; ++number) {
    const auto kept =
        journal.parent_path() /
        platform::path_from_utf8(stem + ".kept-" + std::to_string(number) + ".journal");
    if (platform::file_identity(kept) || platform::is_link(kept)) continue;
    if (auto written = platform::write_durably(kept, *bytes); !written) {
      return std::unexpected(save_failure_message(kept, written.error()));
    }
    return "Часть записей журнала " + utf8::repaired(platform::utf8_of(journal)) +
           " не удалось применить: журнал сохранён в " + utf8::repaired(platform::utf8_of(kept)) +
           ".";
  }
}

std::expected<void, std::string> write_checkpoint(const std::filesystem::path& path,
                                                  std::string_view text) {
  auto temporary = write_temporary(path, text);
  if (!temporary) return std::unexpected(save_failure_message(path, temporary.error()));
  const std::string header = journal_header(text);
  if (platform::file_identity(journal_path_for(path))) {
    if (auto marked = mark_checkpoint(path, header, {}); !marked) {
      platform::remove_file_quietly(*temporary);
      return marked;
    }
  }
  if (auto ended = end_checkpoint(path, *temporary, header, {}); !ended) {
    return std::unexpected(std::move(ended.error()));
  }
  return {};
}

std::expected<void, std::string> append_records(const std::filesystem::path& path,
                                                std::span<const std::string> records) {
  const auto journal = journal_path_for(path);
  return saved(journal, platform::append_durably(journal, lines_of(records)));
}

std::expected<void, std::string> mark_checkpoint(const std::filesystem::path& path,
                                                 std::string_view header,
                                                 std::span<const std::string> since) {
  const auto journal = journal_path_for(path);
  // On a line of its own even after a torn end that a crash left: an empty line is no record.
  return saved(journal,
               platform::append_durably(journal, '\n' + line_of(header) + lines_of(since)));
}

std::expected<Replaced, std::string> end_checkpoint(const std::filesystem::path& path,
                                                    const std::filesystem::path& temporary,
                                                    std::string_view header,
                                                    std::span<const std::string> since) {
  auto placed = put_in_place(temporary, path);
  if (!placed) return std::unexpected(save_failure_message(path, placed.error()));
  const auto journal = journal_path_for(path);
  auto written = write_temporary(journal, line_of(header) + lines_of(since));
  if (!written) return std::unexpected(save_failure_message(journal, written.error()));
  auto started = put_in_place(*written, journal);
  if (!started) return std::unexpected(save_failure_message(journal, started.error()));
  return Replaced{std::move(*placed), std::move(*started)};
}

}  // namespace datafiles
