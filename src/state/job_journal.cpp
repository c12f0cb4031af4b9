#include "state/job_journal.h"

#include <algorithm>

#include "datafiles/datafiles.h"
#include "json/json.h"
#include "json/record.h"
#include "state/app_state.h"

namespace state {
namespace {

// The records: {"art":N,"bitmap":"..."} a picture; {"drop":I,"id":"..."} the job of that id
// removed at I; {"put":I,"job":{...}[,"art":N]} the job at I set, or added when I is the list's
// size, with picture N in place of its empty bitmap. A drop of the former form has no id.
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

std::string drop_record(std::size_t index, std::string_view id) {
  json::Writer out(false);
  out.begin_object();
  out.key("drop");
  out.value(static_cast<std::uint64_t>(index));
  out.key("id");
  out.value(id);
  out.end_object();
  return out.take();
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

// The job of `id` in the list: the one at `index` when it is that job, else the newest of that
// id. An index alone tells nothing where a record was skipped or the list is another text's.
std::optional<std::size_t> job_named(const std::vector<Job>& jobs, std::uint64_t index,
                                     std::string_view id) {
  if (index < jobs.size() && jobs[index].request.id == id) return index;
  for (std::size_t at = jobs.size(); at-- > 0;) {
    if (jobs[at].request.id == id) return at;
  }
  return std::nullopt;
}

// Replays the records over the list, each applied to the job it names, so that one skipped (a
// damaged line) or a list that is not the journal's own (a file re-saved or put back by hand)
// changes no other job: a put sets the job of its id or adds it, a drop removes the job of its
// id if it is there. A drop of the former form, which names no job, is applied by position only
// to the journal's own list.
struct Replay {
  std::vector<Job>& jobs;
  PictureSharing& sharing;  // the list's, so that a picture the file holds too is shared
  bool own_list = true;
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
    if (auto index = number("drop")) return drop(*index, record.find("id"));
    auto index = number("put");
    const json::Value* stored = record.find("job");
    if (!index || stored == nullptr) return false;
    auto job = read_job(*stored);
    if (!job) return false;
    if (auto art = number("art")) {
      auto picture = pictures.find(*art);
      if (picture == pictures.end() || !job->settings.artwork) return false;
      job->settings.artwork->bitmap = picture->second;
    }
    sharing.share(*job);
    if (auto at = job_named(jobs, *index, job->request.id)) {
      jobs[*at] = std::move(*job);
    } else {
      jobs.push_back(std::move(*job));
    }
    return true;
  }

  bool drop(std::uint64_t index, const json::Value* id) {
    if (id == nullptr) {
      if (!own_list || index >= jobs.size()) return false;
      jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
      return true;
    }
    auto text = json::read_string(*id);
    if (!text) return false;
    if (auto at = job_named(jobs, index, *text)) {
      jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(*at));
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
  if (!stored->found) {
    if (stored->records.empty() && stored->damaged == 0) return StoredJobs{};
    jobs = std::vector<Job>{};  // a journal alone: its records are applied to an empty list
  }
  if (!jobs) return std::unexpected(datafiles::unreadable_file_message(path));
  Replay replay{*jobs, sharing, !stored->of_another_text, {}};
  std::size_t unapplied = stored->damaged;
  for (const std::string& line : stored->records) {
    if (!replay.apply(*json::parse(line))) ++unapplied;
  }
  return StoredJobs{std::move(*jobs), stored->file_bytes, std::move(stored->at_checkpoint),
                    unapplied};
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
                                                    std::optional<Dropped> dropped,
                                                    std::size_t changed) {
  // A journal that names another text than the file's must not be appended to.
  if (at_checkpoint_.valid() && !at_checkpoint_.get()) fold_ = true;
  std::vector<std::string> records;
  if (dropped) records.push_back(drop_record(dropped->index, dropped->id));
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
  if (due(bytes) ||
      !follows(jobs, dropped ? std::optional(dropped->index) : std::nullopt, changed)) {
    return checkpoint(data_dir, jobs);
  }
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
