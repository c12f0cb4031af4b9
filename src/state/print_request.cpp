/*
 * Reads, writes and classifies print requests and the jobs made of them. A job's table nests those
 * of the request and the profile, so one pass over a JSON object fills the whole job, and the same
 * tables write it back. Both list readers take each element through `read_onto`, which lets equal
 * pictures share one text before the job joins the list. The small functions between answer
 * questions about a single job or list: its label kind, age, status text and whether it is still
 * pending.
 */
#include "state/print_request.h"

#include <algorithm>
#include <limits>

#include "datafiles/datafiles.h"

namespace state {

namespace {

// Only "id", "value" and "source" must be there. Without the others the code stays empty, one copy
// is printed and the label kind is left to `profile_kind`. A misspelt key is an error here, while
// a job's own table lets unknown keys pass.
const json::Record<PrintRequest> kRequest(
    "struct PrintRequest", {.refuse_unknown = true},
    {json::field("id", &PrintRequest::id, json::required),
     json::field("value", &PrintRequest::value, json::required),
     json::field("code", &PrintRequest::code),
     json::field("source", &PrintRequest::source, json::required),
     json::field("copies", &PrintRequest::copies),
     json::field("profile", &PrintRequest::profile, kProfileKind)});

// The status has a field of its own making because its one key fills two members, `status` and
// `other_status`. An unfamiliar text is no error; only a value that does not read as a string
// fails.
json::RecordField<Job> status_field() {
  return {{"status", true},
          [](Job& job, const json::Value& value, json::Source) -> std::expected<void, std::string> {
            auto text = json::read_string(value);
            if (!text) return std::unexpected(std::move(text.error()));
            set_status_text(job, *text);
            return {};
          },
          [](json::Writer& out, const Job& job) { out.value(status_text(job)); }};
}

// Keys a job does not define are dropped, so that files of other versions still load.
const json::Record<Job> kJob("struct Job", {},
                             {json::field("request", &Job::request, read_print_request,
                                          write_print_request, json::required),
                              json::field("created_at", &Job::created_at, json::required),
                              status_field(), json::field("detail", &Job::detail, json::required),
                              json::field("settings", &Job::settings, read_print_profile,
                                          write_print_profile, json::required),
                              json::field("test_output", &Job::test_output)});

// `substr` cuts at the end of a shorter text, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The order decides: a kind given in the request beats everything, and the source beats the value.
// A request from "wb" with the value "П-12" is thus a `wb` label, while the same value from
// "manual" is a shelf label.
ProfileKind profile_kind(const PrintRequest& request) {
  if (request.profile) return *request.profile;
  if (request.source == "wb") return ProfileKind::wb;
  if (starts_with(request.value, "П-") || starts_with(request.value, "Ozon Полка-")) {
    return ProfileKind::ozon_shelf;
  }
  return ProfileKind::ozon;
}

std::int64_t job_age(std::int64_t now, std::int64_t created_at) {
  std::int64_t age;
  if (!__builtin_sub_overflow(now, created_at, &age)) return age;
  // The subtraction overflows upwards only for a negative `created_at` and downwards only for a
  // positive one, so its sign picks the end. With `created_at` at the lowest value and `now` at
  // 1000 the age is the maximum; with `created_at` at the highest and `now` at -2 it is the
  // minimum.
  return created_at < 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
}

std::string_view status_text(const Job& job) {
  // `other` has no entry in the table of texts, so it must be dealt with before the index is
  // taken. The view returned points into the job and lasts only as long as that text does.
  if (job.status == JobStatus::other) return job.other_status;
  return kJobStatusTexts[static_cast<std::size_t>(job.status)];
}

void set_status_text(Job& job, std::string_view text) {
  // A text not found gives the end of the table, whose index is 6, the value of `other`. "saved"
  // gives 3. This holds only while `other` comes last in the enumeration and the six texts keep
  // its order.
  const auto known = std::ranges::find(kJobStatusTexts, text);
  job.status = static_cast<JobStatus>(known - std::ranges::begin(kJobStatusTexts));
  // A known status clears the kept text, so that two jobs with the same status do not compare
  // unequal over a leftover.
  job.other_status = job.status == JobStatus::other ? std::string(text) : std::string();
}

bool is_pending(const Job& job) {
  return job.status == JobStatus::queued || job.status == JobStatus::printing;
}

std::size_t count_pending_jobs(std::span<const Job> jobs) {
  std::size_t count = 0;
  for (const Job& job : jobs) count += is_pending(job) ? 1 : 0;
  return count;
}

// Gives the lowest index, and nothing when the list is empty or every job is pending.
std::optional<std::size_t> first_finished_job(std::span<const Job> jobs) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!is_pending(jobs[i])) return i;
  }
  return std::nullopt;
}

std::expected<PrintRequest, std::string> read_print_request(const json::Value& value,
                                                            json::Source source) {
  // A parsed value keeps the last of repeated keys and reports no positions.
  if (source == json::Source::value) return kRequest.read(value.normalized(), source);
  return kRequest.read(value, source);
}

std::expected<PrintRequest, std::string> read_print_request_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return kRequest.read(*value, json::Source::text);
}

void write_print_request(json::Writer& out, const PrintRequest& request) {
  kRequest.write(out, request);
}

std::expected<Job, std::string> read_job(const json::Value& value) {
  // Read straight from the file's text.
  return kJob.read(value, json::Source::text);
}

void PictureSharing::share(Job& job) {
  auto& art = job.settings.artwork;
  if (!art || art->bitmap.size() == 0) return;
  // The key is a view of the text that the stored value holds, so it stays valid even when the job
  // it came from is gone. For pictures A, A, B the map keeps the first A and B, and the second
  // job's A is replaced by the first.
  auto [at, added] = seen_.try_emplace(art->bitmap.str(), art->bitmap);
  if (!added) art->bitmap = at->second;
}

namespace {

// Reads a list's element onto the end of `jobs`.
std::expected<void, std::string> read_onto(std::vector<Job>& jobs, PictureSharing& sharing,
                                           const json::Value& element) {
  auto job = read_job(element);
  if (!job) return std::unexpected(std::move(job.error()));
  // Sharing comes before the next element is read, so a repeated picture does not pile up copies
  // while a long list loads.
  sharing.share(*job);
  jobs.push_back(std::move(*job));
  return {};
}

}  // namespace

std::expected<std::vector<Job>, std::string> read_job_list(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  PictureSharing sharing;
  std::vector<Job> jobs;
  jobs.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    // One unreadable job fails the whole list; no shortened list is returned.
    if (auto read = read_onto(jobs, sharing, element); !read) return std::unexpected(read.error());
  }
  return jobs;
}

// The caller owns `sharing`, so jobs it reads after this list can share the list's pictures too.
std::expected<std::vector<Job>, std::string> read_job_list_text(std::string_view text,
                                                                PictureSharing& sharing) {
  std::vector<Job> jobs;
  auto value = json::parse_each(
      text, [&](const json::Value& element) { return read_onto(jobs, sharing, element); });
  if (!value) return std::unexpected(std::move(value.error()));
  // Valid JSON that is no array, such as a lone object, gets past the parser and is turned down
  // here.
  if (!value->is_array()) return std::unexpected(json::invalid_type(*value, "a sequence"));
  return jobs;
}

void write_job(json::Writer& out, const Job& job) {
  kJob.write(out, job);
}

std::expected<std::optional<std::vector<Job>>, std::string> read_jobs_json(
    const std::filesystem::path& path) {
  return datafiles::read_json_file<std::vector<Job>>(
      path, [](const json::Value& value) { return read_job_list(value); });
}

std::string jobs_json_text(std::span<const Job> jobs) {
  json::Writer out(true);
  // The pictures make up most of a long list; a little more than their size is reserved so
  // that the text is built without being moved as it grows.
  std::size_t size = 0;
  for (const Job& job : jobs) {
    // A shared picture counts once for each job, since the file spells it out in each. Two jobs
    // with a picture of 50000 bytes reserve 2 × 52048 = 104096 bytes.
    size += 2048 + (job.settings.artwork ? job.settings.artwork->bitmap.size() : 0);
  }
  out.reserve(size);
  out.begin_array();
  for (const Job& job : jobs) write_job(out, job);
  out.end_array();
  return out.take();
}

std::expected<void, std::string> write_jobs_json(const std::filesystem::path& path,
                                                 std::span<const Job> jobs) {
  return datafiles::write_file_atomic(path, jobs_json_text(jobs));
}

}  // namespace state
