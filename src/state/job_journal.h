// The job list on disk: "jobs.json" kept current by its journal (see datafiles). Admission and
// the print worker record each change as a line or two; the whole list, pictures and all, is
// written only at checkpoints, and a picture that many jobs share goes into the journal once.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/print_request.h"

namespace state {

// The stored list: "jobs.json" with its journal replayed; none when there is no file. Jobs with
// the same picture share its text.
std::expected<std::optional<std::vector<Job>>, std::string> read_stored_jobs(
    const std::filesystem::path& data_dir);

// The same for the start, which takes the file and its journal over: with the file's size and,
// when the journal holds no record, whether the two stand as a checkpoint left them (nothing to
// fold), told when asked (see `datafiles::JournalledStart`).
struct StoredJobs {
  std::optional<std::vector<Job>> jobs;
  std::size_t file_bytes = 0;
  std::future<bool> at_checkpoint;
  std::size_t unapplied = 0;  // the journal's damaged records and those that did not apply
};
std::expected<StoredJobs, std::string> read_job_files(const std::filesystem::path& data_dir);

// Guarded by the lock under which the list it records changes (`AppState::job_commit_lock`).
class JobJournal {
 public:
  // Writes the whole list to "jobs.json" and starts the journal anew.
  std::expected<void, std::string> checkpoint(const std::filesystem::path& data_dir,
                                              std::span<const Job> jobs);
  // Takes over a list of `size` jobs read from a file of `file_bytes` whose journal holds no
  // record: as if `checkpoint` had just written them when `at_checkpoint` tells (asked at the
  // first record) that the journal names the file; when it names another text (a checkpoint
  // cut short), as if a write had failed, so that the first record writes the whole list.
  void take_over(std::size_t file_bytes, std::size_t size, std::future<bool> at_checkpoint);

  // Records one change of `jobs`, the list as it is now: the job that stood at `dropped` was
  // removed, then `jobs[changed]` was set or added. The journal may be folded into "jobs.json"
  // instead (when it has grown or an earlier write failed). On failure nothing is recorded.
  struct Dropped {
    std::size_t index;
    std::string_view id;
  };
  std::expected<void, std::string> record(const std::filesystem::path& data_dir,
                                          std::span<const Job> jobs, std::optional<Dropped> dropped,
                                          std::size_t changed);

  // Whether the journal holds a quarter of what makes `record` fold it: enough to fold it at a
  // quiet moment, so that a label seldom waits for a fold.
  bool grown() const;
  // Whether it holds any change since the last checkpoint.
  bool holds_changes() const { return fold_ || journal_bytes_ > 0; }

 private:
  void resume(std::size_t file_bytes, std::size_t size);
  std::size_t fold_size() const;
  bool due(std::size_t more) const;
  // Whether the change applies to the list as recorded so far.
  bool follows(std::span<const Job> jobs, std::optional<std::size_t> dropped,
               std::size_t changed) const;

  // The pictures the journal holds since the checkpoint, by their text (which the map's values
  // keep alive), and their numbers.
  std::unordered_map<std::string_view, std::pair<SharedText, std::size_t>> pictures_;
  std::size_t journal_bytes_ = 0;
  std::size_t file_bytes_ = 0;
  std::size_t recorded_size_ = 0;    // the list's length as the file and journal hold it
  bool fold_ = true;                 // no checkpoint yet, or a write failed
  std::future<bool> at_checkpoint_;  // from `take_over`, until the first record asks it
};

}  // namespace state
