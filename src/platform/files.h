// File operations with the error texts the user sees ("<message> (os error N)").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct FileError {
  bool not_found = false;  // the file (or a folder on its path) does not exist
  std::string text;
};

// Reads a whole file as bytes.
std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path);

// Creates a folder and the missing folders above it; existing ones are fine.
// New folders are created owner-only (0700): the data folder holds tokens.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

// Creates or empties `path` (owner-only), writes every byte, flushes it to the disk and closes
// it. On failure the file is deleted (a failed deletion is ignored) and the first error returned.
std::expected<void, std::string> write_durably(const std::filesystem::path& path,
                                               std::string_view bytes);

// Moves `from` over `to`, replacing it, and makes the move durable (write-through).
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Deletes a file; errors are ignored.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace platform
