// The one way data files are written and read: on platform/files.h, below every module that
// keeps a file in the data folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/files.h"

namespace datafiles {

// Replaces a file's whole contents through a temporary file in the same folder, so that a
// reader or a crash sees either the old file or the new one. Missing folders are created. A
// symbolic link at `path` stays: the file it leads to is replaced, from beside it.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

// The two steps of `write_file_atomic`, for a writer that lets others go on between them: the
// bytes written durably to a temporary file beside `path` (its name given), then that file put in
// place of `path` (removed when that fails), giving the file it replaced still open.
std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                  std::string_view bytes);
std::expected<platform::ReplacedFile, std::string> put_in_place(
    const std::filesystem::path& temporary, const std::filesystem::path& path);

// The temporary name used for `path`: "settings.json" → "settings.<uuid>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view uuid);

// Removes the temporary copies of these files that a write cut short by a crash left beside
// them: names of exactly the form `temporary_path_for` gives, nothing else.
void remove_leftover_temporaries(std::span<const std::filesystem::path> files);

// A generic value in the indented form (object members sorted by key).
std::expected<void, std::string> write_json_value_pretty(const std::filesystem::path& path,
                                                         const json::Value& value);

// The file's whole contents are one JSON string.
std::expected<void, std::string> write_json_string_pretty(const std::filesystem::path& path,
                                                          std::string_view text);

// Writes a settings file through `write_file_atomic`. The failure names the file before the
// system's description: "Не удалось сохранить настройки в {path}: {description}".
std::expected<void, std::string> write_settings_file(const std::filesystem::path& path,
                                                     std::string_view bytes);

// "Не удалось прочитать {path}. Сохраните файл для восстановления."
std::string unreadable_file_message(const std::filesystem::path& path);

// "Не удалось сохранить {path}: {system_text}"
std::string save_failure_message(const std::filesystem::path& path, std::string_view system_text);

// Reads a data file's JSON text: absent when the file does not exist; the sentence of
// `read_utf8_file` when it cannot be read; the unreadable-file message when it is empty or not
// one JSON value.
std::expected<std::optional<json::Value>, std::string> read_json_value_file(
    const std::filesystem::path& path);

// The same, then the record read from the value; a record that does not read gives the
// unreadable-file message too. `read` is `std::expected<T, std::string>(const json::Value&)`.
template <typename T, typename Read>
std::expected<std::optional<T>, std::string> read_json_file(const std::filesystem::path& path,
                                                            Read read) {
  auto value = read_json_value_file(path);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<T>();
  auto record = read(**value);
  if (!record) return std::unexpected(unreadable_file_message(path));
  return std::optional<T>(std::move(*record));
}

// Reads a data file's bytes. A file that cannot be read gives a sentence naming it, `not_found`
// telling a missing one apart: "Не удалось прочитать {path}: {system's text}. Сохраните файл для
// восстановления.", or the unreadable-file message for a pipe or a device at its path, which is
// refused without waiting for a writer.
struct TextReadError {
  bool not_found = false;
  std::string text;
};
std::expected<std::string, TextReadError> read_data_file(const std::filesystem::path& path);

// The same as UTF-8 text: other bytes give that sentence with "stream did not contain valid
// UTF-8" as the system's text.
std::expected<std::string, TextReadError> read_utf8_file(const std::filesystem::path& path);

// ---- Files kept current by a journal ----
// A file changed often and large to rewrite ("jobs.json", "polka-state.json") gets a journal
// beside it ("jobs.journal"): a change is one line of compact JSON appended and flushed to the
// disk, and the file, in its own format, is rewritten only at checkpoints. Each line carries a
// checksum of its content, so a changed byte is noticed even where the line still reads as
// JSON; a journal of the former form, without checksums, is read as well. The journal's first
// line names the file's content it follows, so a journal that a crash left behind during a
// checkpoint is never replayed over the new file by position.

std::filesystem::path journal_path_for(const std::filesystem::path& path);

struct JournalledText {
  // The file's UTF-8 text; none when the file is missing, its journal's records then being all
  // the journal holds, to be applied to what a missing file gives.
  std::optional<std::string> text;
  std::vector<std::string> records;  // the journal's records that follow this text, oldest first
  // The journal stands as `write_checkpoint` left it after this text: its first line naming the
  // text, nothing more (a torn line after it is more).
  bool at_checkpoint = false;
  // No line of the journal names this text (a checkpoint cut short, the file re-saved or put
  // back by hand, a changed first line): `records` are all it holds, to be applied by what they
  // name, never by position.
  bool of_another_text = false;
  // Whole lines skipped because they do not read (changed bytes); a torn end without its line
  // end, which a crash leaves of an append never acknowledged, is no part of it.
  std::size_t damaged = 0;
};

// Reads the file and the records that follow it: those after the journal's first line, or after
// the last mark of a checkpoint that named this text; all of them when no line names it. A line
// that does not read is skipped. Errors are those of `read_utf8_file`, for the file or for its
// journal: a journal that cannot be read stops the read, as it may hold acknowledged changes.
// `parse`, when given, is called with the text while the journal is matched to it: for a large
// file, on another thread, as the text's hash takes about as long as its parse.
std::expected<JournalledText, TextReadError> read_journalled(
    const std::filesystem::path& path,
    const std::function<void(std::string_view text)>& parse = nullptr);

// The same for a start, which may learn later whether the file and its journal stand as a
// checkpoint left them. A journal of its first line alone gives no records, whichever text it
// names; `at_checkpoint` then tells whether it names this one, the text being hashed meanwhile
// (a large one on another thread). Otherwise `at_checkpoint` is not valid: they do not.
struct JournalledStart {
  bool found = false;  // the file is there (without it, `records` are all its journal holds)
  std::size_t file_bytes = 0;
  std::vector<std::string> records;
  bool of_another_text = false;
  std::size_t damaged = 0;
  std::future<bool> at_checkpoint;
};
std::expected<JournalledStart, TextReadError> read_journalled_start(
    const std::filesystem::path& path, const std::function<void(std::string_view text)>& parse);

// Copies the journal, before a start writes over one whose records were not all applied, to
// a name of its own beside it ("jobs.kept-1.journal", the first number free) and gives the
// sentence for the window that names both.
std::expected<std::string, std::string> keep_journal_aside(const std::filesystem::path& path);

// A record read from a file kept current by a journal: none when there is neither file nor
// journal (a journal alone is replayed over `T{}`); with the file's size and whether the file
// and its journal stand as a checkpoint left them.
template <typename T>
struct Journalled {
  std::optional<T> value;
  std::size_t file_bytes = 0;
  bool at_checkpoint = false;
  std::size_t unapplied = 0;  // damaged records and those that did not apply
};

// The file's JSON value made a record by `read` (`std::expected<T, std::string>(const
// json::Value&)`), then the journal's records replayed over it by `apply` (`bool(T&, const
// json::Value&)`), which applies a record by what it names, so a journal of another text is
// replayed too; one that does not apply is counted and skipped. Errors are those
// `read_json_file` gives, and those of a journal that cannot be read.
template <typename T, typename Read, typename Apply>
std::expected<Journalled<T>, std::string> read_journalled_json(const std::filesystem::path& path,
                                                               Read read, Apply apply) {
  decltype(read(std::declval<const json::Value&>())) record = std::unexpected(std::string());
  auto stored = read_journalled(path, [&](std::string_view text) {
    if (auto value = json::parse(text)) record = read(*value);
  });
  if (!stored) return std::unexpected(std::move(stored.error().text));
  if (!stored->text && stored->records.empty() && stored->damaged == 0) return Journalled<T>{};
  if (!stored->text) record = T{};
  if (!record) return std::unexpected(unreadable_file_message(path));
  std::size_t unapplied = stored->damaged;
  for (const std::string& line : stored->records) {
    if (!apply(*record, *json::parse(line))) ++unapplied;
  }
  return Journalled<T>{std::move(*record), stored->text->size(), stored->at_checkpoint, unapplied};
}

// The size at which a journal is due to be folded into a file of `file_bytes`: half the file, at
// least 256 KB. A change then costs a few kilobytes of writing, however large the file.
constexpr std::size_t journal_due_size(std::size_t file_bytes) {
  return std::max<std::size_t>(256 * 1024, file_bytes / 2);
}

// Rewrites the file with `text` (atomically) and starts its journal anew, empty. Before the file
// is replaced, the journal (when there is one) is marked as following `text` too, so that a crash
// between the two writes never leaves a journal of the former text beside the new one.
std::expected<void, std::string> write_checkpoint(const std::filesystem::path& path,
                                                  std::string_view text);

// A checkpoint that appends go on beside, for records that give the same state when one is
// replayed twice in a row. Under the writer's lock, `mark_checkpoint` appends a mark naming the
// text (`header`, made of the state as it was before the records `since`) and, again, those
// records: from the mark on, the journal follows the text too. Without the lock, `write_temporary`
// writes the text. Under the lock again, `end_checkpoint` puts it in place and starts the journal
// anew with the records appended since the state was taken, the mark's copies included; the file
// and journal it replaced are given still open, to be let go after the lock. A crash or failure at
// any step leaves a file and a journal that follows it.
std::string journal_header(std::string_view text);
std::expected<void, std::string> mark_checkpoint(const std::filesystem::path& path,
                                                 std::string_view header,
                                                 std::span<const std::string> since);
struct Replaced {
  platform::ReplacedFile file;
  platform::ReplacedFile journal;
};
std::expected<Replaced, std::string> end_checkpoint(const std::filesystem::path& path,
                                                    const std::filesystem::path& temporary,
                                                    std::string_view header,
                                                    std::span<const std::string> since);

// Appends the records, each one line of JSON, in one durable write: all of them or none. Every
// write's failure names the file: "Не удалось сохранить {path}: {system's text}".
std::expected<void, std::string> append_records(const std::filesystem::path& path,
                                                std::span<const std::string> records);

}  // namespace datafiles
