/*
 * Carries out the file operations with direct system calls, turning errno into the text the caller
 * gets. Both ways of reading open through open_for_reading, and the three writers share write_all.
 * write_durably and replace_file work as a pair: a caller writes a temporary file beside the
 * target and renames it over the target, so a reader finds either the old file or the new one
 * whole. Descriptors are opened close-on-exec, which keeps them out of programs started meanwhile.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/os_error.h"

namespace platform {
namespace {

std::string error_text(int code) {
  return os_error_text(code);
}

// Makes a rename in `folder` durable.
void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which means the working folder. Failures are passed
  // over because the rename has already happened by then.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes every byte; gives 0 or the error number.
int write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error: without this return the loop could run for ever.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Fresh memory costs a page fault per 4 KB page on first touch, some 15 µs each on a virtual
// machine: 85 ms for a 22 MB job list. Large pages take one fault per 2 MB; the kernel uses
// them for a buffer advised so, where it can.
void advise_large_pages(std::string& bytes) {
  constexpr std::uintptr_t kLargePage = 2 << 20;
  // Two large pages' length (4 MB) is the least that holds one whole aligned large page wherever
  // the buffer starts.
  if (bytes.capacity() < 2 * kLargePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Rounds the start up and the end down, so the advice covers no memory outside the buffer. A
  // buffer of 22 MB starting at 5 MB gives 6 MB to 26 MB, ten large pages.
  const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t to = (start + bytes.capacity()) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Opens a file to read, without waiting: a pipe without a writer would hold a blocking open for
// ever. Only a regular file or a folder (whose read then fails with the system's text) is kept.
std::expected<int, FileError> open_for_reading(const std::filesystem::path& path,
                                               struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    return std::unexpected(FileError{.not_found = code == ENOENT, .text = error_text(code)});
  }
  // Asks about the open descriptor, not the path, so the file checked is the one that will be read
  // even if the name is moved meanwhile.
  const int code = ::fstat(fd, &info) != 0 ? errno : 0;
  if (code == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return fd;
  ::close(fd);
  return std::unexpected(
      FileError{.not_a_file = code == 0, .text = error_text(code ? code : EINVAL)});
}

}  // namespace

std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path,
                                                      std::size_t limit) {
  struct stat info;
  auto opened = open_for_reading(path, info);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = *opened;
  // Read straight into room for the whole file; a file that grows meanwhile is read on.
  std::size_t room = 65536;
  // Some files, such as those under /proc, report a size of 0 though they have contents; they
  // start with the 64 KB above.
  if (info.st_size > 0) room = static_cast<std::size_t>(info.st_size);
  std::string bytes;
  // The extra byte lets the read that finds the end run without growing the buffer: a file of 100
  // bytes gets 101, the first read gives 100 and the second 0. Reserving comes first because
  // resize writes zeros to the memory, and the advice must be given before those pages are
  // touched.
  bytes.reserve(std::min(room + 1, limit));
  advise_large_pages(bytes);
  bytes.resize(std::min(room + 1, limit));
  std::size_t size = 0;
  while (size < limit) {
    // Since size is below the limit here, the buffer grows by at least one byte, so read is never
    // asked for zero bytes, which would look like the end of the file.
    if (size == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit));
    ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return std::unexpected(FileError{.text = error_text(code)});
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

std::expected<ReadOnlyFile, FileError> ReadOnlyFile::open(const std::filesystem::path& path) {
  struct stat info;
  auto opened = open_for_reading(path, info);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ReadOnlyFile(*opened);
}

// -1 marks an object without a file, so the destructor of the one moved from closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  close();
}

void ReadOnlyFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<std::size_t, std::string> ReadOnlyFile::read_at(std::uint64_t offset, void* into,
                                                              std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's position alone, so reads at different offsets do not disturb
    // each other. Asking for 100 bytes at offset 950 of a 1000-byte file gives 50, then 0, and the
    // result is 50.
    const ssize_t n = ::pread(static_cast<int>(handle_), static_cast<char*>(into) + done,
                              size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::uint64_t, std::string> ReadOnlyFile::size() const {
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0) return std::unexpected(error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::filesystem::path current;
  // For "/data/app" this tries "/", "/data" and "/data/app" in turn.
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(error_text(errno));
  }
  struct stat info;
  // EEXIST also comes from a plain file of that name, so only this check tells whether the path is
  // a folder in the end.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(error_text(ENOTDIR));
  return {};
}

std::expected<void, std::string> write_durably(const std::filesystem::path& path,
                                               std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text(errno));
  // Only for use once this call has created the file; the failed open above returns without it, so
  // another's file is not deleted. The code comes in as a value because close and unlink may
  // change errno.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    remove_file_quietly(path);
    return std::unexpected(error_text(code));
  };
  if (int code = write_all(fd, bytes); code != 0) return fail(code);
  // The contents must be on the disk before a caller renames the file, or a power cut could leave
  // the new name on missing data.
  if (::fsync(fd) != 0) return fail(errno);
  // Linux releases the descriptor even when close reports an error, so this branch does not go
  // through `fail`, which would close it twice.
  if (::close(fd) != 0) {
    int code = errno;
    remove_file_quietly(path);
    return std::unexpected(error_text(code));
  }
  return {};
}

std::expected<void, std::string> append_durably(const std::filesystem::path& path,
                                                std::string_view bytes) {
  // Without waiting for a reader of a pipe at the path, which is refused.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_text(errno));
  struct stat info;
  if (const int code = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL) {
    ::close(fd);
    return std::unexpected(error_text(code));
  }
  // The length was taken before the first write: if a file of 1000 bytes has received 120 of a
  // 200-byte record, it is cut from 1120 back to 1000. Bytes that another writer appended
  // meanwhile would go too, so callers must let only one append run at a time.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    (void)::ftruncate(fd, info.st_size);
    ::close(fd);
    return std::unexpected(error_text(code));
  };
  if (int code = write_all(fd, bytes); code != 0) return fail(code);
  // fdatasync may leave out the file's times but does write its new length, without which the
  // appended bytes could not be read back.
  if (::fdatasync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(error_text(errno));
  return {};
}

// Opened without waiting (a pipe without a reader would hold the open for ever) and without
// emptying: what the path names is known only once it is open.
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text(errno));
  struct stat info;
  int code = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
  // Emptied only after the check above has found a regular file.
  if (code == 0 && ::ftruncate(fd, 0) != 0) code = errno;
  if (code == 0) code = write_all(fd, bytes);
  // Runs whatever happened before, but its error counts only when there was no earlier one.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return std::unexpected(error_text(code));
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  // Both paths must be on the same file system, as rename does not copy; the temporary file
  // therefore belongs in the target's folder.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(error_text(errno));
  sync_folder(to.parent_path());
  return {};
}

std::expected<ReplacedFile, std::string> replace_file_holding(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) {
  ReplacedFile held;
  // Opened before the move, because afterwards the name leads to the new file. If it cannot be
  // opened, the move still goes ahead and the result is empty.
  if (auto opened = ReadOnlyFile::open(to)) held = std::move(*opened);
  if (auto moved = replace_file(from, to); !moved) return std::unexpected(std::move(moved.error()));
  return held;
}

void remove_file_quietly(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

bool is_link(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the entry itself and does not follow it. On an error its type is no
  // link, which gives false.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::filesystem::path link_target(const std::filesystem::path& path) {
  if (!is_link(path)) return path;
  // With a null buffer realpath allocates the result, which must go back through free once copied.
  // A dangling link gives null.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::filesystem::path target(resolved);
  std::free(resolved);
  return target;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info;
  // stat follows links, so a link and the file it leads to have equal identities.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileIdentity identity{.volume = static_cast<std::uint64_t>(info.st_dev)};
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  // Fills the first 8 of the 16 bytes; the rest stay zero from the initializer, which the
  // comparison of whole arrays relies on.
  std::memcpy(identity.file.data(), &inode, sizeof inode);
  return identity;
}

std::string utf8_of(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

}  // namespace platform
