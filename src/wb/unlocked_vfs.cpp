/*
 * Answers SQLite's calls for opening and reading a database from two tables of callbacks.
 * `make_vfs` fills the first, which `unlocked_vfs` registers once; its `open_file` builds a `File`
 * in memory SQLite provides and attaches the second, `kMethods`, whose functions find the open
 * file again through `file_of`. Locks and syncs succeed without doing anything, while writes,
 * truncation and deletion answer an error. Randomness, sleeping and the time are passed on to the
 * system's default file system.
 */
#include "wb/unlocked_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/files.h"

namespace wb {
namespace {

constexpr char kName[] = "kavitel-unlocked";

struct File {
  // Must stay the first member: SQLite knows only a `sqlite3_file*`, which the callbacks cast back
  // to `File*`.
  sqlite3_file base;
  std::optional<platform::ReadOnlyFile> file;
};

platform::ReadOnlyFile& file_of(sqlite3_file* file) {
  return *reinterpret_cast<File*>(file)->file;
}

int close_file(sqlite3_file* file) {
  // Only the inner file is destroyed; the memory of `File` itself belongs to SQLite.
  reinterpret_cast<File*>(file)->file.reset();
  return SQLITE_OK;
}

// A read past the end of the file is filled with zeros, as SQLite asks of every file system.
int read_file(sqlite3_file* file, void* into, int size, sqlite3_int64 offset) {
  const auto read = file_of(file).read_at(static_cast<std::uint64_t>(offset), into,
                                          static_cast<std::size_t>(size));
  if (!read) return SQLITE_IOERR_READ;
  if (*read == static_cast<std::size_t>(size)) return SQLITE_OK;
  // With 100 bytes asked for and 60 read, bytes 60 to 99 are zeroed.
  std::memset(static_cast<char*>(into) + *read, 0, static_cast<std::size_t>(size) - *read);
  return SQLITE_IOERR_SHORT_READ;
}

int refuse_write(sqlite3_file*, const void*, int, sqlite3_int64) {
  return SQLITE_READONLY;
}
int refuse_truncate(sqlite3_file*, sqlite3_int64) {
  return SQLITE_READONLY;
}
int no_sync(sqlite3_file*, int) {
  return SQLITE_OK;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  const auto bytes = file_of(file).size();
  if (!bytes) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(*bytes);
  return SQLITE_OK;
}

// No lock is taken, and no other connection is ever seen holding one.
int no_lock(sqlite3_file*, int) {
  return SQLITE_OK;
}
int no_reserved_lock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

int no_control(sqlite3_file*, int, void*) {
  // SQLite's answer for an operation that a file system does not handle.
  return SQLITE_NOTFOUND;
}
int sector_size(sqlite3_file*) {
  return 4096;
}
int no_characteristics(sqlite3_file*) {
  return 0;
}

const sqlite3_io_methods kMethods = {
    1,
    close_file,
    read_file,
    refuse_write,
    refuse_truncate,
    no_sync,
    file_size,
    no_lock,
    no_lock,
    no_reserved_lock,
    no_control,
    sector_size,
    no_characteristics,
};

// The default is still the platform's file system, as ours is registered without replacing it, so
// the calls forwarded below do not come back here.
sqlite3_vfs* system_vfs() {
  return sqlite3_vfs_find(nullptr);
}

// Only the base itself opens, read-only: a journal, a log or a temporary file never does.
int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  // Zeroes `pMethods` before any failure can return: SQLite calls `xClose` on a file whenever that
  // pointer is set, even after a failed open.
  auto* opened = new (file) File{};
  if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0 ||
      (flags & SQLITE_OPEN_READONLY) == 0) {
    return SQLITE_CANTOPEN;
  }
  auto read_only = platform::ReadOnlyFile::open(platform::path_from_utf8(name));
  if (!read_only) return SQLITE_CANTOPEN;
  opened->file.emplace(std::move(*read_only));
  // Set only once `file` holds a value, which `file_of` dereferences without a check.
  opened->base.pMethods = &kMethods;
  if (out_flags != nullptr) *out_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB;
  return SQLITE_OK;
}

int refuse_delete(sqlite3_vfs*, const char*, int) {
  return SQLITE_IOERR_DELETE;
}

// No journal and no log exists beside the base for SQLite: it never rolls one back or reads one.
int nothing_beside(sqlite3_vfs*, const char*, int, int* exists) {
  *exists = 0;
  return SQLITE_OK;
}

int full_path(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

void* dl_open(sqlite3_vfs*, const char*) {
  return nullptr;
}
void dl_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_snprintf(size, out, "no extensions");
}
void (*dl_symbol(sqlite3_vfs*, void*, const char*))(void) {
  return nullptr;
}
void dl_close(sqlite3_vfs*, void*) {}

int randomness(sqlite3_vfs*, int size, char* out) {
  return system_vfs()->xRandomness(system_vfs(), size, out);
}
int sleep_for(sqlite3_vfs*, int microseconds) {
  return system_vfs()->xSleep(system_vfs(), microseconds);
}
int current_time(sqlite3_vfs*, double* now) {
  return system_vfs()->xCurrentTime(system_vfs(), now);
}
int last_error(sqlite3_vfs*, int, char*) {
  return 0;
}

sqlite3_vfs make_vfs() {
  sqlite3_vfs vfs{};
  vfs.iVersion = 1;
  // SQLite allocates this many bytes per file, and `open_file` constructs its `File` there.
  vfs.szOsFile = sizeof(File);
  vfs.mxPathname = 4096;
  vfs.zName = kName;
  vfs.xOpen = open_file;
  vfs.xDelete = refuse_delete;
  vfs.xAccess = nothing_beside;
  vfs.xFullPathname = full_path;
  vfs.xDlOpen = dl_open;
  vfs.xDlError = dl_error;
  vfs.xDlSym = dl_symbol;
  vfs.xDlClose = dl_close;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep_for;
  vfs.xCurrentTime = current_time;
  vfs.xGetLastError = last_error;
  return vfs;
}

}  // namespace

const char* unlocked_vfs() {
  // Static because SQLite keeps the pointer after registration. The 0 below leaves the default
  // file system in place, so only connections that give this name use it.
  static sqlite3_vfs vfs = make_vfs();
  static std::once_flag registered;
  std::call_once(registered, [] { sqlite3_vfs_register(&vfs, 0); });
  return kName;
}

}  // namespace wb
