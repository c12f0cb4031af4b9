// File operations with the error texts the user sees ("<message> (os error N)").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FileError {
  bool not_found = false;  // the file (or a folder on its path) does not exist
  // The path names something other than a file on a disk: a pipe, a socket, a device. It is
  // never opened in a way that waits, so a pipe without a writer gives this at once.
  bool not_a_file = false;
  std::string text;
};

// Reads a whole file as bytes, or its first `limit` bytes. The file stays open to every other
// use meanwhile: on Windows others may write, move and delete it while it is read, and a file
// that another program holds without sharing (a backup or an antivirus program) gives the
// system's sharing violation. A folder gives the system's error for reading one.
std::expected<std::string, FileError> read_file_bytes(
    const std::filesystem::path& path, std::size_t limit = static_cast<std::size_t>(-1));

// A file open for reading at any offset, shared as `read_file_bytes` shares it. Closed with the
// object.
class ReadOnlyFile {
 public:
  static std::expected<ReadOnlyFile, FileError> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Reads `size` bytes from `offset` on into `into`; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, void* into,
                                                  std::size_t size) const;
  std::expected<std::uint64_t, std::string> size() const;

 private:
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_;  // the descriptor here, the HANDLE on Windows
};

// Creates a folder and the missing folders above it; existing ones are fine.
// New folders are created owner-only (0700): the data folder holds tokens.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

// Creates `path`, which must not exist yet (owner-only), writes every byte, flushes it to the
// disk and closes it: the way to a temporary file of the program's own. On failure the file
// this call created is deleted (a failed deletion is ignored) and the first error returned; a
// file that was there before is never touched.
std::expected<void, std::string> write_durably(const std::filesystem::path& path,
                                               std::string_view bytes);

// Appends every byte to the existing file `path` and flushes them to the disk. On failure the
// file is cut back to its former length (a failed cut is ignored) and the first error returned,
// so that a later append never follows half a record. Only a file on a disk is written: a pipe
// or a device at the path fails at once.
std::expected<void, std::string> append_durably(const std::filesystem::path& path,
                                                std::string_view bytes);

// Writes the whole of `bytes` to an output file that the user named: a missing file is created
// (owner-only), an existing regular file emptied and written in place. Anything else (a pipe, a
// device, a folder) is left alone, and nothing is ever deleted: a failed write may leave a
// partial file.
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes);

// Moves `from` over `to`, replacing it, and makes the move durable (write-through).
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// The file that a move replaced, still open: its space is freed only once this is let go. On a
// disk told of freed blocks that takes milliseconds for a file of megabytes, which a caller
// holding a lock spends after letting it go. Empty where nothing was replaced, and on Windows,
// where a file held open cannot be replaced by name.
using ReplacedFile = std::optional<ReadOnlyFile>;

// `replace_file`, giving the file it replaced.
std::expected<ReplacedFile, std::string> replace_file_holding(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

// Deletes a file; errors are ignored.
void remove_file_quietly(const std::filesystem::path& path);

// Whether `path` itself leads elsewhere: a symbolic link, on Windows also a junction (any
// reparse point whose tag marks a name surrogate). Windows' C++ library reports no links, so a
// search that must not follow them asks here. False when the entry cannot be read.
bool is_link(const std::filesystem::path& path);

// The file that a link at `path` leads to (every link on the way resolved), so that a write that
// replaces the file there keeps the link; `path` itself when it is no link or leads nowhere.
std::filesystem::path link_target(const std::filesystem::path& path);

// Which file a path names: equal identities name the same file, so a file moved or created in
// another's place shows as another identity. The device and inode here, the volume serial number
// and the 128-bit file id on Windows. None when the path names nothing that can be looked up.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> file{};
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Paths as the program's texts (UTF-8) and back: the only way a path becomes text (messages,
// data files, manifests, library calls that take UTF-8) or text becomes a path. Here a path's
// bytes are its text; on Windows the wide path converts, so a user folder in any script
// survives both ways. `std::filesystem::path::string()` would give the ANSI code page there.
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
