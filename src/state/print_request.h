// Print requests and the jobs made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "state/print_profile.h"

namespace state {

struct PrintRequest {
  std::string id;
  std::string value;   // the cell or shelf number printed in large type
  std::string code;    // the parcel's code for the barcode or QR code; may be empty
  std::string source;  // "ozon", "wb", "manual" or "test"; checked by validation, not the reader
  std::uint32_t copies = 1;
  std::optional<ProfileKind> profile;  // none: derived by `profile_kind`

  bool operator==(const PrintRequest&) const = default;
};

// Where a job stands. "queued" and "printing" are pending, every other status finished.
// `other`: a status text of another version read from "jobs.json"; the job keeps that text
// (`Job::other_status`) and writes it back unchanged.
enum class JobStatus { queued, printing, submitted, saved, error, uncertain, other };
inline constexpr std::string_view kJobStatusTexts[] = {"queued", "printing", "submitted",
                                                       "saved",  "error",    "uncertain"};

struct Job {
  PrintRequest request;
  std::int64_t created_at = 0;  // Unix seconds
  JobStatus status = JobStatus::queued;
  std::string detail;     // the sentence for the operator that goes with the status
  PrintProfile settings;  // the profile the job is printed with, picture included
  std::optional<std::string> test_output;
  std::string other_status;  // the text of an `other` status, as read

  bool operator==(const Job&) const = default;
};

// The status as "jobs.json" and the answers spell it.
std::string_view status_text(const Job& job);
// Sets the status a text names; a text outside the six is kept as an `other` status.
void set_status_text(Job& job, std::string_view text);

// The label kind: the request's own, else "wb" for a Wildberries request, else a shelf label
// when the value begins "П-" or "Ozon Полка-", else "ozon".
ProfileKind profile_kind(const PrintRequest& request);

// Seconds from `created_at` to `now`, saturated at the ends of the range: "jobs.json" may hold
// any date.
std::int64_t job_age(std::int64_t now, std::int64_t created_at);

// "queued" and "printing"; every other status is finished.
bool is_pending(const Job& job);
std::size_t count_pending_jobs(std::span<const Job> jobs);
std::optional<std::size_t> first_finished_job(std::span<const Job> jobs);

// A request given as an object or as an array of its values in order.
std::expected<PrintRequest, std::string> read_print_request(const json::Value& value,
                                                            json::Source source);
// A request alone in JSON text (a request body): only white space around it.
std::expected<PrintRequest, std::string> read_print_request_text(std::string_view text);

void write_print_request(json::Writer& out, const PrintRequest& request);
void write_job(json::Writer& out, const Job& job);
// Gives jobs with the same picture one text to share, job by job as they are read: a long
// pictured history holds a copy of the same picture in every job.
class PictureSharing {
 public:
  void share(Job& job);

 private:
  std::unordered_map<std::string_view, SharedText> seen_;  // each key is its value's text
};

// A job and a job list as "jobs.json" stores them, from its parsed text. The list's jobs with the
// same picture share its text.
std::expected<Job, std::string> read_job(const json::Value& value);
std::expected<std::vector<Job>, std::string> read_job_list(const json::Value& value);
// The list from the file's text, each job read as soon as the parser has it: the parsed values
// of a long pictured list, a copy of the picture each, are never all held at once.
std::expected<std::vector<Job>, std::string> read_job_list_text(std::string_view text,
                                                                PictureSharing& sharing);

// "jobs.json" alone, without its journal: a missing file is no error and gives no list.
std::expected<std::optional<std::vector<Job>>, std::string> read_jobs_json(
    const std::filesystem::path& path);
std::string jobs_json_text(std::span<const Job> jobs);  // the indented file text
std::expected<void, std::string> write_jobs_json(const std::filesystem::path& path,
                                                 std::span<const Job> jobs);

}  // namespace state
