// The one way data files are written and read: on platform/files.h, below every module that
// keeps a file in the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace datafiles {

// Replaces a file's whole contents through a temporary file in the same folder, so that a
// reader or a crash sees either the old file or the new one. Missing folders are created.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

// The temporary name used for `path`: "settings.json" → "settings.<uuid>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view uuid);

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

// Reads a data file's JSON text: absent when the file does not exist; the system's error text
// when it cannot be read; the unreadable-file message when it is empty or not one JSON value.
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

// Reads a file as UTF-8 text: the error text for a missing or unreadable file (`not_found`
// tells the first apart) and "stream did not contain valid UTF-8" for other bytes.
struct TextReadError {
  bool not_found = false;
  std::string text;
};
std::expected<std::string, TextReadError> read_utf8_file(const std::filesystem::path& path);

}  // namespace datafiles
