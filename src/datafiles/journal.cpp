#include <sodium.h>

#include <memory>
#include <system_error>
#include <thread>

#include "datafiles/datafiles.h"
#include "json/utf8.h"
#include "platform/files.h"

namespace datafiles {
namespace {

// The journal's first line: {"journal_of":"<BLAKE2b-256 of the file's text, hex>"}.
std::string header_for(std::string_view text) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  char hex[2 * crypto_generichash_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("{\"journal_of\":\"") + hex + "\"}";
}

bool is_record(std::string_view line) {
  if (!utf8::is_valid(line)) return false;
  auto value = json::parse(line);
  return value && value->is_object();
}

// The journal's first line and the marks of checkpoints have this form; records never do.
bool is_header(std::string_view line) {
  return line.starts_with("{\"journal_of\":");
}

// The whole lines after the last header or mark that names the text, up to the first that is no
// record; none when the journal does not begin with a header.
std::vector<std::string> records_after(std::string_view journal, std::string_view header) {
  std::vector<std::string> records;
  bool follows = false;
  for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string_view::npos;
       at = end + 1) {
    const std::string_view line = journal.substr(at, end - at);
    if (is_header(line)) {
      if (line == header) {
        follows = true;
        records.clear();
      }
      continue;
    }
    if (at == 0 || !is_record(line)) break;
    if (follows) records.emplace_back(line);
  }
  return records;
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
  for (const std::string& record : records) {
    lines += record;
    lines += '\n';
  }
  return lines;
}

}  // namespace

std::filesystem::path journal_path_for(const std::filesystem::path& path) {
  std::filesystem::path journal = path;
  return journal.replace_extension(".journal");
}

namespace {

// The records of `journal` (none when it could not be read) that follow `text`, which is
// `parse`d meanwhile.
void match_journal(const std::optional<std::string>& journal, const std::string& text,
                   const std::function<void(std::string_view text)>& parse, JournalledText& read) {
  std::string header;
  hash_beside_parse(text.size(),
                    journal ? [&] { header = header_for(text); } : std::function<void()>(),
                    parse ? [&] { parse(text); } : std::function<void()>());
  if (journal) {
    read.records = records_after(*journal, header);
    read.at_checkpoint = *journal == header + '\n';
  }
}

// The journal is the program's own: one it cannot read counts as none.
std::optional<std::string> read_journal(const std::filesystem::path& path) {
  auto journal = platform::read_file_bytes(journal_path_for(path));
  return journal ? std::optional(std::move(*journal)) : std::nullopt;
}

// Whether the header `named` names `text`, told when asked: a large text is hashed on another
// thread from now on. The text is let go once hashed.
std::future<bool> names_later(std::shared_ptr<const std::string> text, std::string named) {
  const bool large = text->size() >= kHashBesideBytes;
  auto names = [text = std::move(text), named = std::move(named)]() mutable {
    const bool same = header_for(*text) == named;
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

}  // namespace

std::expected<JournalledText, TextReadError> read_journalled(
    const std::filesystem::path& path, const std::function<void(std::string_view text)>& parse) {
  JournalledText read;
  auto text = read_utf8_file(path);
  if (!text) {
    if (text.error().not_found) return read;
    return std::unexpected(std::move(text.error()));
  }
  match_journal(read_journal(path), *text, parse, read);
  read.text = std::move(*text);
  return read;
}

std::expected<JournalledStart, TextReadError> read_journalled_start(
    const std::filesystem::path& path, const std::function<void(std::string_view text)>& parse) {
  JournalledStart start;
  auto text = read_utf8_file(path);
  if (!text) {
    if (text.error().not_found) return start;
    return std::unexpected(std::move(text.error()));
  }
  start.found = true;
  start.file_bytes = text->size();
  const auto journal = read_journal(path);
  const std::size_t first_end = journal ? journal->find('\n') : std::string::npos;
  const bool lone_header = journal && first_end + 1 == journal->size() &&
                           is_header(std::string_view(*journal).substr(0, first_end));
  if (!lone_header) {
    JournalledText read;
    match_journal(journal, *text, parse, read);
    start.records = std::move(read.records);
    return start;
  }
  auto shared = std::make_shared<const std::string>(std::move(*text));
  start.at_checkpoint = names_later(shared, journal->substr(0, first_end));
  if (parse) parse(*shared);
  return start;
}

std::expected<void, std::string> write_checkpoint(const std::filesystem::path& path,
                                                  std::string_view text) {
  auto temporary = write_temporary(path, text);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  return end_checkpoint(path, *temporary, text, {});
}

std::expected<void, std::string> append_records(const std::filesystem::path& path,
                                                std::span<const std::string> records) {
  return platform::append_durably(journal_path_for(path), lines_of(records));
}

std::expected<void, std::string> mark_checkpoint(const std::filesystem::path& path,
                                                 std::string_view text,
                                                 std::span<const std::string> since) {
  return platform::append_durably(journal_path_for(path),
                                  header_for(text) + '\n' + lines_of(since));
}

std::expected<void, std::string> end_checkpoint(const std::filesystem::path& path,
                                                const std::filesystem::path& temporary,
                                                std::string_view text,
                                                std::span<const std::string> since) {
  if (auto placed = put_in_place(temporary, path); !placed) return placed;
  return write_file_atomic(journal_path_for(path), header_for(text) + '\n' + lines_of(since));
}

}  // namespace datafiles
