#include "state/job_journal.h"

#include <algorithm>

#include "datafiles/datafiles.h"
#include "json/json.h"
#include "json/record.h"
#include "state/app_state.h"

namespace state {
namespace {

// The records: {"art":N,"bitmap":"..."} a picture; {"drop":I} a job removed at I;
// {"put":I,"job":{...}[,"art":N]} the job at I set, or added when I is the list's size, with
// picture N in place of its empty bitmap.
std::string picture_record(std::size_t number, const SharedText& bitmap) {
  json::Writer out(false);
  out.reserve(bitmap.size() + 32);
  out.begin_object();
  out.key("art");
  out.value(static_cast<std::uint64_t>(number));
  out.key("bitmap");
  out.value(bitmap.str());
  out.end_object();
  return out.take();
}

std::string drop_record(std::size_t index) {
  return "{\"drop\":" + std::to_string(index) + "}";
}

std::string put_record(std::size_t index, const Job& job, std::optional<std::size_t> picture) {
  json::Writer out(false);
  out.begin_object();
  out.key("put");
  out.value(static_cast<std::uint64_t>(index));
  if (picture) {
    out.key("art");
    out.value(static_cast<std::uint64_t>(*picture));
  }
  out.key("job");
  if (picture) {
    Job without = job;
    without.settings.artwork->bitmap = SharedText();
    write_job(out, without);
  } else {
    write_job(out, job);
  }
  out.end_object();
  return out.take();
}

const SharedText* bitmap_of(const Job& job) {
  const auto& art = job.settings.artwork;
  return art && art->bitmap.size() > 0 ? &art->bitmap : nullptr;
}

// Replays the records over the list; the first that does not fit it ends the replay, as a torn
// one does.
struct Replay {
  std::vector<Job>& jobs;
  PictureSharing& sharing;  // the list's, so that a picture the file holds too is shared
  std::unordered_map<std::uint64_t, SharedText> pictures;

  bool apply(const json::Value& record) {
    auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
      const json::Value* value = record.find(key);
      if (value == nullptr) return std::nullopt;
      auto read = json::read_u64(*value);
      return read ? std::optional(*read) : std::nullopt;
    };
    if (auto art = number("art"); art && record.find("bitmap") != nullptr) {
      auto text = json::read_string(*record.find("bitmap"));
      if (!text) return false;
      pictures[*art] = SharedText(std::move(*text));
      return true;
    }
    if (auto index = number("drop")) {
      if (*index >= jobs.size()) return false;
      jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(*index));
      return true;
    }
    auto index = number("put");
    const json::Value* stored = record.find("job");
    if (!index || stored == nullptr || *index > jobs.size()) return false;
    auto job = read_job(*stored);
    if (!job) return false;
    if (auto art = number("art")) {
      auto picture = pictures.find(*art);
      if (picture == pictures.end() || !job->settings.artwork) return false;
      job->settings.artwork->bitmap = picture->second;
    }
    sharing.share(*job);
    if (*index == jobs.size()) {
      jobs.push_back(std::move(*job));
    } else {
      jobs[*index] = std::move(*job);
    }
    return true;
  }
};

}  // namespace

std::expected<StoredJobs, std::string> read_job_files(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kJobsFile;
  PictureSharing sharing;
  std::expected<std::vector<Job>, std::string> jobs = std::unexpected(std::string());
  auto stored = datafiles::read_journalled_start(
      path, [&](std::string_view text) { jobs = read_job_list_text(text, sharing); });
  if (!stored) return std::unexpected(std::move(stored.error().text));
  if (!stored->found) return StoredJobs{};
  if (!jobs) return std::unexpected(datafiles::unreadable_file_message(path));
  Replay replay{*jobs, sharing, {}};
  for (const std::string& line : stored->records) {
    if (!replay.apply(*json::parse(line))) break;
  }
  return StoredJobs{std::move(*jobs), stored->file_bytes, std::move(stored->at_checkpoint)};
}

std::expected<std::optional<std::vector<Job>>, std::string> read_stored_jobs(
    const std::filesystem::path& data_dir) {
  auto stored = read_job_files(data_dir);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::move(stored->jobs);
}

std::expected<void, std::string> JobJournal::checkpoint(const std::filesystem::path& data_dir,
                                                        std::span<const Job> jobs) {
  const std::string text = jobs_json_text(jobs);
  auto written = datafiles::write_checkpoint(data_dir / kJobsFile, text);
  fold_ = !written;
  if (!written) return written;
  resume(text.size(), jobs.size());
  return {};
}

void JobJournal::take_over(std::size_t file_bytes, std::size_t size,
                           std::future<bool> at_checkpoint) {
  resume(file_bytes, size);
  at_checkpoint_ = std::move(at_checkpoint);
}

void JobJournal::resume(std::size_t file_bytes, std::size_t size) {
  at_checkpoint_ = {};
  pictures_.clear();
  journal_bytes_ = 0;
  file_bytes_ = file_bytes;
  recorded_size_ = size;
  fold_ = false;
}

std::size_t JobJournal::fold_size() const {
  return datafiles::journal_due_size(file_bytes_);
}

bool JobJournal::due(std::size_t more) const {
  return fold_ || journal_bytes_ + more > fold_size();
}

bool JobJournal::grown() const {
  return journal_bytes_ >= fold_size() / 4;
}

bool JobJournal::follows(std::span<const Job> jobs, std::optional<std::size_t> dropped,
                         std::size_t changed) const {
  if (dropped && *dropped >= recorded_size_) return false;
  const std::size_t kept = recorded_size_ - (dropped ? 1 : 0);
  return changed <= kept && jobs.size() == std::max(kept, changed + 1);
}

std::expected<void, std::string> JobJournal::record(const std::filesystem::path& data_dir,
                                                    std::span<const Job> jobs,
                                                    std::optional<std::size_t> dropped,
                                                    std::size_t changed) {
  // A journal that names another text than the file's must not be appended to.
  if (at_checkpoint_.valid() && !at_checkpoint_.get()) fold_ = true;
  std::vector<std::string> records;
  if (dropped) records.push_back(drop_record(*dropped));
  const Job& job = jobs[changed];
  std::optional<std::size_t> picture;
  bool new_picture = false;
  if (const SharedText* bitmap = bitmap_of(job)) {
    auto known = pictures_.find(bitmap->str());
    new_picture = known == pictures_.end();
    picture = new_picture ? pictures_.size() : known->second.second;
    if (new_picture) records.push_back(picture_record(*picture, *bitmap));
  }
  records.push_back(put_record(changed, job, picture));
  std::size_t bytes = 0;
  for (const std::string& line : records) bytes += line.size() + 1;
  // A list changed without a record (as tests do) is written whole.
  if (due(bytes) || !follows(jobs, dropped, changed)) return checkpoint(data_dir, jobs);
  if (auto written = datafiles::append_records(data_dir / kJobsFile, records); !written) {
    fold_ = true;
    return written;
  }
  journal_bytes_ += bytes;
  recorded_size_ = jobs.size();
  if (new_picture) {
    const SharedText& bitmap = *bitmap_of(job);
    pictures_.emplace(bitmap.str(), std::pair(bitmap, *picture));
  }
  return {};
}

}  // namespace state
