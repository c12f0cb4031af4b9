// Where the program keeps its data, and the one-time copy of files into it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The user's folder for local application data (%LOCALAPPDATA% on Windows). Here LOCALAPPDATA
// when it is set, else $XDG_DATA_HOME, else ~/.local/share; nothing when none of them is known.
std::optional<std::filesystem::path> local_app_data();

// The user's application-data folders, %APPDATA% then %LOCALAPPDATA% on Windows: each of the two
// variables that is set, in that order. Here the same variables, which a Linux session does not
// usually set; their bytes may not be UTF-8, which the caller checks.
std::vector<std::filesystem::path> app_data_folders();

enum class CopyOutcome { copied, target_exists };

// Copies the file `from` to `to`, which is created only when it does not exist yet (decided by
// the system in one step, so a file another process creates meanwhile is never overwritten).
// Streams through one 8192-byte buffer and flushes `to` to the disk. On failure `to`, when it was
// created here, is deleted again and the system's description of the failure is given.
std::expected<CopyOutcome, std::string> copy_to_new_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// A process's exclusive lock on a file; held until the object ends, or the process does, however
// it ends. Never handed to a program the process starts.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Locks files so that one process at a time holds each, whichever session or user it runs in:
// an open file description with `flock` here, a file opened without sharing on Windows.
class FileLocks {
 public:
  virtual ~FileLocks() = default;
  // Locks `file`, created empty when missing: a null lock when another holder has it (another
  // process, or another lock of this one). Failure: the system's description.
  virtual std::expected<std::unique_ptr<FileLock>, std::string> lock(
      const std::filesystem::path& file) = 0;
};

std::shared_ptr<FileLocks> system_file_locks();

}  // namespace platform
