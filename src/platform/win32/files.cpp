/*
 * Reads, writes, replaces and identifies files through Win32 calls. Both ways of reading open the
 * file through open_for_reading, which accepts only files on a disk. The three writers send their
 * bytes through write_all and differ in what a failure leaves behind: write_durably removes its
 * new file, append_durably cuts the file back to its former length, and write_in_place leaves it
 * as far as it got. Handles stay in a win32::Handle until they are released, either to a
 * ReadOnlyFile or to a CloseHandle call whose result is checked.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/os_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Writes every byte; gives ERROR_SUCCESS or the error code.
DWORD write_all(HANDLE file, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) return GetLastError();
    // A successful call that wrote nothing would otherwise repeat without end.
    if (n == 0) return ERROR_WRITE_FAULT;
    written += n;
  }
  return ERROR_SUCCESS;
}

// Opens a file to read, shared with every other use. Only a file on a disk is kept: not a pipe
// nor a device such as "CON", whose reads could wait for ever.
std::expected<HANDLE, FileError> open_for_reading(const std::filesystem::path& path) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // The code is taken at once, because later system calls may overwrite it.
    const DWORD code = GetLastError();
    const bool not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return std::unexpected(
        FileError{.not_found = not_found, .text = os_error_text(static_cast<int>(code))});
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(
        FileError{.not_a_file = true, .text = os_error_text(ERROR_INVALID_PARAMETER)});
  }
  // The caller receives a bare handle and must give it an owner that closes it.
  return file.release();
}

}  // namespace

std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path,
                                                      std::size_t limit) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  win32::Handle file(*opened);
  // Read straight into room for the whole file; a file that grows meanwhile is read on.
  LARGE_INTEGER info;
  std::size_t room = 65536;
  if (GetFileSizeEx(file.get(), &info) && info.QuadPart > 0) {
    room = static_cast<std::size_t>(info.QuadPart);
  }
  // The extra byte lets the end be found without growing the buffer: a 100-byte file gets 101
  // bytes, the first read fills 100 and the next returns 0. The limit wins over both, so a longer
  // file yields its first `limit` bytes with no sign that more followed, and a limit of 0 yields
  // an empty string.
  std::string bytes(std::min(room + 1, limit), '\0');
  std::size_t size = 0;
  while (size < limit) {
    // Reached when the file outgrew its reported size or the first guess. The buffer is not empty
    // here, since the limit is above 0, so doubling makes room.
    if (size == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit));
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - size, 1 << 30));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + size, chunk, &read, nullptr)) {
      return std::unexpected(FileError{.text = win32::last_error_text()});
    }
    if (read == 0) break;
    size += read;
  }
  bytes.resize(size);
  return bytes;
}

std::expected<ReadOnlyFile, FileError> ReadOnlyFile::open(const std::filesystem::path& path) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The handle is kept as an integer in which 0 means no file; open_for_reading has already turned
  // a failed open into an error.
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(*opened));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this test a move onto itself would close the file and leave the object empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  close();
}

void ReadOnlyFile::close() {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // The zero makes a second close harmless, as when the destructor runs after a move.
  handle_ = 0;
}

// Each read carries its own offset, so the result does not depend on where an earlier read
// stopped. A count below `size` means that the file ended there; it is not an error.
std::expected<std::size_t, std::string> ReadOnlyFile::read_at(std::uint64_t offset, void* into,
                                                              std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    // The 64-bit position is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 30));
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(into) + done, chunk, &read,
                  &at)) {
      // A read with an explicit offset at or past the end fails with this code instead of
      // succeeding with zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(win32::last_error_text());
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

std::expected<std::uint64_t, std::string> ReadOnlyFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    return std::unexpected(win32::last_error_text());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The user's folders already allow only their owner (and the system): new folders inherit that.
std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // Folders are made from the top down: for C:\a\b first C:\a, then C:\a\b. The root itself is not
  // created.
  std::filesystem::path current = path.root_path();
  for (const auto& part : path.relative_path()) {
    current /= part;
    if (CreateDirectoryW(current.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
      continue;
    }
    return std::unexpected(win32::last_error_text());
  }
  // ERROR_ALREADY_EXISTS is also given for a plain file of that name, so the last part is checked
  // to be a folder.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win32::last_error_text());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(os_error_text(ERROR_DIRECTORY));
  }
  return {};
}

std::expected<void, std::string> write_durably(const std::filesystem::path& path,
                                               std::string_view bytes) {
  // An existing file makes this fail, and the return below then leaves it alone; deletion is only
  // for a file created here.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_error_text());
  // The error code is passed in because closing and deleting may change the thread's last error.
  // The close comes first, since the unshared handle would block the deletion.
  auto fail = [&](DWORD code) -> std::expected<void, std::string> {
    file.reset();
    remove_file_quietly(path);
    return std::unexpected(os_error_text(static_cast<int>(code)));
  };
  if (DWORD code = write_all(file.get(), bytes); code != ERROR_SUCCESS) return fail(code);
  if (!FlushFileBuffers(file.get())) return fail(GetLastError());
  // Closing can report an error too, so it is done by hand. `file` is empty by then, and the reset
  // in `fail` does not close the handle twice.
  if (!CloseHandle(file.release())) return fail(GetLastError());
  return {};
}

std::expected<void, std::string> append_durably(const std::filesystem::path& path,
                                                std::string_view bytes) {
  // Others may read, rename or delete the file meanwhile, but a second writer is refused. A
  // missing file is an error, not created.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_error_text());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  }
  LARGE_INTEGER former{};
  // A new handle starts at offset 0, so without this move the bytes would overwrite the beginning.
  if (!GetFileSizeEx(file.get(), &former) ||
      !SetFilePointerEx(file.get(), former, nullptr, FILE_BEGIN)) {
    return std::unexpected(win32::last_error_text());
  }
  auto fail = [&](DWORD code) -> std::expected<void, std::string> {
    // With 100 bytes before and 30 added when the write fails, the file is cut back to 100. This
    // is an attempt only: its own failure is not reported, and the caller gets the first error.
    if (SetFilePointerEx(file.get(), former, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
    return std::unexpected(os_error_text(static_cast<int>(code)));
  };
  if (DWORD code = write_all(file.get(), bytes); code != ERROR_SUCCESS) return fail(code);
  if (!FlushFileBuffers(file.get())) return fail(GetLastError());
  return {};
}

// Only a file on a disk is written: not a pipe, nor a device such as "NUL" or "COM1" (a volume
// or a whole disk opens only as an existing one, never with OPEN_ALWAYS).
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_error_text());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  }
  // The position is still 0, so this empties the file. It has to follow the type check and precede
  // the write; from here on the former content is gone, even if the write fails.
  if (!SetEndOfFile(file.get())) return std::unexpected(win32::last_error_text());
  if (DWORD code = write_all(file.get(), bytes); code != ERROR_SUCCESS) {
    return std::unexpected(os_error_text(static_cast<int>(code)));
  }
  // Nothing is flushed here, so success means that the system accepted the bytes, not that they
  // have reached the disk.
  if (!CloseHandle(file.release())) return std::unexpected(win32::last_error_text());
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  // The write-through flag holds the return back until the move is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(win32::last_error_text());
  }
  return {};
}

std::expected<ReplacedFile, std::string> replace_file_holding(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) {
  if (auto moved = replace_file(from, to); !moved) return std::unexpected(std::move(moved.error()));
  return ReplacedFile();
}

void remove_file_quietly(const std::filesystem::path& path) {
  // The result is dropped so that clean-up after a failure cannot replace the error being
  // reported.
  DeleteFileW(path.c_str());
}

// The listing's record carries the reparse tag, which the file's attributes alone do not.
bool is_link(const std::filesystem::path& path) {
  WIN32_FIND_DATAW entry;
  HANDLE found = FindFirstFileW(path.c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  // dwReserved0 holds the tag only when the reparse attribute is set, hence the order. The
  // surrogate test accepts symbolic links and junctions, which stand for another name, and turns
  // down other kinds of reparse point.
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(entry.dwReserved0);
}

// The system's own name of the file the link leads to ("\\?\C:\..."), which every call that
// takes a path accepts.
std::filesystem::path link_target(const std::filesystem::path& path) {
  // A path that is not a link comes back unchanged, and so does one whose target cannot be opened
  // or named.
  if (!is_link(path)) return path;
  // The open follows the link, as FILE_FLAG_OPEN_REPARSE_POINT is not given; the backup flag is
  // needed to open a folder.
  win32::Handle file(CreateFileW(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return path;
  std::wstring target(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD size =
        GetFinalPathNameByHandleW(file.get(), target.data(), static_cast<DWORD>(target.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return path;
    // A result that fits is counted without its terminator, one that does not fit with it. A
    // 300-character name first returns 301 against a buffer of 260; the second attempt returns
    // 300, which is below 301 and is kept.
    if (size < target.size()) {
      target.resize(size);
      return std::filesystem::path(target);
    }
    target.resize(size);  // the size needed, its terminating zero included
  }
  return path;
}

// Opened for no access and sharing everything, so the look-up never stands in a writer's way.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  win32::Handle file(CreateFileW(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ID_INFO info;
  // The file may be missing or its file system may not supply this kind of identifier; both give
  // no identity.
  if (!file || !GetFileInformationByHandleEx(file.get(), FileIdInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  FileIdentity identity{.volume = info.VolumeSerialNumber};
  static_assert(sizeof info.FileId == sizeof identity.file);
  std::memcpy(identity.file.data(), &info.FileId, sizeof info.FileId);
  return identity;
}

std::string utf8_of(const std::filesystem::path& path) {
  return win32::utf8_of_wide(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(win32::wide_of(text));
}

}  // namespace platform
