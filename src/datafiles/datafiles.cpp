/*
 * Writes data files by replacement and reads them back in layers. The JSON and settings writers
 * end in `write_file_atomic`, which runs `write_temporary` and then `put_in_place`. Reading goes
 * from bytes to UTF-8 text to a JSON value, each layer passing on the failure of the one below,
 * and a missing file stays marked as such until `read_json_value_file` turns it into an empty
 * optional. The clean-up of leftovers builds its prefixes with the same helper as the writers, so
 * the two agree on names.
 */
#include "datafiles/datafiles.h"

#include <map>
#include <set>

#include "json/utf8.h"
#include "platform/files.h"
#include "platform/random.h"

namespace datafiles {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
// 32 hex digits and 4 dashes.
constexpr std::size_t kUuidSize = 36;

// "settings.json" → "settings.", the part of a temporary name before its uuid.
std::string temporary_prefix(const std::filesystem::path& path) {
  std::string name = platform::utf8_of(path.filename());
  std::size_t dot = name.rfind('.');
  // A name without a dot, or with only a leading one, has no extension to cut and gains a dot:
  // "jobs" gives "jobs.", ".jobs" gives ".jobs.". Otherwise only the last extension goes:
  // "a.b.json" gives "a.b.".
  if (dot == std::string::npos || dot == 0) {
    name += '.';
  } else {
    name.erase(dot + 1);
  }
  return name;
}

// The lowercase form that `platform::uuid_v4` writes.
bool is_uuid_text(std::string_view text) {
  if (text.size() != kUuidSize) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The prefix of a temporary name ("settings."); none for any other name.
std::optional<std::string_view> prefix_of_temporary(std::string_view name) {
  // The 2 is the shortest prefix, one character and its dot, so 42 bytes is the least that passes.
  // The check also keeps the subtractions of `kUuidSize` below from wrapping around.
  if (!name.ends_with(kTemporarySuffix) || name.size() < kUuidSize + kTemporarySuffix.size() + 2) {
    return std::nullopt;
  }
  name.remove_suffix(kTemporarySuffix.size());
  if (!is_uuid_text(name.substr(name.size() - kUuidSize))) return std::nullopt;
  return name.substr(0, name.size() - kUuidSize);
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view uuid) {
  std::string name = temporary_prefix(path);
  name.append(uuid);
  name += kTemporarySuffix;
  return path.parent_path() / platform::path_from_utf8(name);
}

// A leftover and a temporary still being written look alike here, so this has to run while no
// write to these files is under way.
void remove_leftover_temporaries(std::span<const std::filesystem::path> files) {
  std::map<std::filesystem::path, std::set<std::string>> prefixes;  // by folder
  // Grouped so that a folder is listed once however many files it holds. Files may share a prefix:
  // "jobs.json" and "jobs.journal" both give "jobs.".
  for (const auto& file : files) prefixes[file.parent_path()].insert(temporary_prefix(file));
  for (const auto& [folder, names] : prefixes) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    // A folder that cannot be opened, or a listing that fails midway, ends the pass over that
    // folder alone; the next one is still tried.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      std::error_code ignored;
      const std::string name = platform::utf8_of(entry->path().filename());
      auto prefix = prefix_of_temporary(name);
      if (prefix && names.contains(std::string(*prefix)) && entry->is_regular_file(ignored)) {
        platform::remove_file_quietly(entry->path());
      }
    }
  }
}

std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  if (path.has_parent_path()) {
    auto folders = platform::create_folders(path.parent_path());
    if (!folders) return std::unexpected(std::move(folders.error()));
  }
  // The link is followed first, so the temporary lies in the folder of the file to be replaced and
  // the later move stays within it, even when the link leads to another disk. A fresh uuid keeps
  // two writes of one path from sharing a temporary.
  auto temporary = temporary_path_for(platform::link_target(path), platform::uuid_v4());
  auto written = platform::write_durably(temporary, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return temporary;
}

std::expected<platform::ReplacedFile, std::string> put_in_place(
    const std::filesystem::path& temporary, const std::filesystem::path& path) {
  auto moved = platform::replace_file_holding(temporary, platform::link_target(path));
  // After a failure the temporary is gone, so a caller that tries again has to start from
  // `write_temporary`.
  if (!moved) platform::remove_file_quietly(temporary);
  return moved;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  auto temporary = write_temporary(path, bytes);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  // `placed` holds the replaced file open only for this statement. A writer that must let it go
  // later calls the two steps itself, as `end_checkpoint` does.
  if (auto placed = put_in_place(*temporary, path); !placed) {
    return std::unexpected(std::move(placed.error()));
  }
  return {};
}

std::expected<void, std::string> write_json_value_pretty(const std::filesystem::path& path,
                                                         const json::Value& value) {
  return write_file_atomic(path, json::write_pretty(value.normalized()));
}

std::expected<void, std::string> write_json_string_pretty(const std::filesystem::path& path,
                                                          std::string_view text) {
  return write_file_atomic(path, json::quote(text));
}

std::expected<void, std::string> write_settings_file(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  auto written = write_file_atomic(path, bytes);
  if (!written) {
    return std::unexpected("Не удалось сохранить настройки в " +
                           utf8::repaired(platform::utf8_of(path)) + ": " + written.error());
  }
  return {};
}

std::string unreadable_file_message(const std::filesystem::path& path) {
  // Bytes of the path that are not UTF-8 are shown as U+FFFD, one each.
  return "Не удалось прочитать " + utf8::repaired(platform::utf8_of(path)) +
         ". Сохраните файл для восстановления.";
}

std::string save_failure_message(const std::filesystem::path& path, std::string_view system_text) {
  return "Не удалось сохранить " + utf8::repaired(platform::utf8_of(path)) + ": " +
         std::string(system_text);
}

namespace {

// For failures that come with a reason, from the system or the UTF-8 check.
// `unreadable_file_message` serves where there is none to quote: a path that is not a file, or
// contents that do not parse.
std::string read_failure_message(const std::filesystem::path& path, std::string_view system_text) {
  return "Не удалось прочитать " + utf8::repaired(platform::utf8_of(path)) + ": " +
         std::string(system_text) + ". Сохраните файл для восстановления.";
}

}  // namespace

std::expected<std::string, TextReadError> read_data_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file_bytes(path);
  if (bytes) return std::move(*bytes);
  const platform::FileError& error = bytes.error();
  // A missing file gets a full sentence as well as its flag, so a caller that needs the file can
  // show the text, as `keep_journal_aside` does, while others test `not_found` first.
  return std::unexpected(
      TextReadError{error.not_found, error.not_a_file ? unreadable_file_message(path)
                                                      : read_failure_message(path, error.text)});
}

std::expected<std::string, TextReadError> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_data_file(path);
  if (!bytes) return bytes;
  if (!utf8::is_valid(*bytes)) {
    // `not_found` is false because the file exists: were it true, `read_json_value_file` would
    // report damaged contents as an absent file and its caller would go on with defaults.
    return std::unexpected(
        TextReadError{false, read_failure_message(path, "stream did not contain valid UTF-8")});
  }
  return bytes;
}

std::expected<std::optional<json::Value>, std::string> read_json_value_file(
    const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) {
    // Absence is a success with an empty optional, which leaves the default to the caller:
    // `read_clients_json` makes it an empty list. A file containing `null` differs, as it gives a
    // value that is present.
    if (text.error().not_found) return std::optional<json::Value>();
    return std::unexpected(std::move(text.error().text));
  }
  auto value = json::parse(*text);
  // The parser's own error is dropped; the message names the file and asks for it to be kept.
  if (!value) return std::unexpected(unreadable_file_message(path));
  return std::optional<json::Value>(std::move(*value));
}

}  // namespace datafiles
