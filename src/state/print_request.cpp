#include "state/print_request.h"

#include <limits>

#include "datafiles/datafiles.h"

namespace state {

namespace {

constexpr json::Field kRequestFields[] = {{"id", true},     {"value", true}, {"code"},
                                          {"source", true}, {"copies"},      {"profile"}};
constexpr json::RecordType kRequestType{
    .name = "struct PrintRequest", .fields = kRequestFields, .refuse_unknown = true};

constexpr json::Field kJobFields[] = {{"request", true}, {"created_at", true}, {"status", true},
                                      {"detail", true},  {"settings", true},   {"test_output"}};
// Keys a job does not define are dropped, so that files of other versions still load.
constexpr json::RecordType kJobType{.name = "struct Job", .fields = kJobFields};

std::expected<PrintRequest, std::string> read_request(const json::Value& value,
                                                      json::Source source) {
  using namespace json;
  PrintRequest request;
  auto read = read_record(value, kRequestType, source, [&](std::size_t index, const Value& v) {
    switch (index) {
      case 0:
        return assign(request.id, read_string(v));
      case 1:
        return assign(request.value, read_string(v));
      case 2:
        return assign(request.code, read_string(v));
      case 3:
        return assign(request.source, read_string(v));
      case 4:
        return assign(request.copies, read_u32(v));
      default:
        return assign(request.profile, read_optional<ProfileKind>(v, [&](const Value& kind) {
                        return read_profile_kind(kind, source);
                      }));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return request;
}

// A job as stored in "jobs.json", read straight from the file's text.
std::expected<Job, std::string> read_job(const json::Value& value) {
  using namespace json;
  constexpr Source source = Source::text;
  Job job;
  auto read = read_record(value, kJobType, source, [&](std::size_t index, const Value& v) {
    switch (index) {
      case 0:
        return assign(job.request, read_request(v, source));
      case 1:
        return assign(job.created_at, read_i64(v));
      case 2:
        return assign(job.status, read_string(v));
      case 3:
        return assign(job.detail, read_string(v));
      case 4:
        return assign(job.settings, read_print_profile(v, source));
      default:
        return assign(job.test_output, read_optional<std::string>(v, read_string));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return job;
}

std::expected<std::vector<Job>, std::string> read_job_list(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Job> jobs;
  jobs.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    auto job = read_job(element);
    if (!job) return std::unexpected(std::move(job.error()));
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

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
  return created_at < 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
}

bool is_pending(const Job& job) {
  return job.status == "queued" || job.status == "printing";
}

std::size_t count_pending_jobs(std::span<const Job> jobs) {
  std::size_t count = 0;
  for (const Job& job : jobs) count += is_pending(job) ? 1 : 0;
  return count;
}

std::optional<std::size_t> first_finished_job(std::span<const Job> jobs) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!is_pending(jobs[i])) return i;
  }
  return std::nullopt;
}

std::expected<PrintRequest, std::string> read_print_request(const json::Value& value,
                                                            json::Source source) {
  // A parsed value keeps the last of repeated keys and reports no positions.
  if (source == json::Source::value) return read_request(value.normalized(), source);
  return read_request(value, source);
}

std::expected<PrintRequest, std::string> read_print_request_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_request(*value, json::Source::text);
}

void write_print_request(json::Writer& out, const PrintRequest& request) {
  out.begin_object();
  out.key("id");
  out.value(request.id);
  out.key("value");
  out.value(request.value);
  out.key("code");
  out.value(request.code);
  out.key("source");
  out.value(request.source);
  out.key("copies");
  out.value(request.copies);
  out.key("profile");
  if (request.profile) {
    out.value(to_text(*request.profile));
  } else {
    out.null();
  }
  out.end_object();
}

void write_job(json::Writer& out, const Job& job) {
  out.begin_object();
  out.key("request");
  write_print_request(out, job.request);
  out.key("created_at");
  out.value(job.created_at);
  out.key("status");
  out.value(job.status);
  out.key("detail");
  out.value(job.detail);
  out.key("settings");
  write_print_profile(out, job.settings);
  out.key("test_output");
  if (job.test_output) {
    out.value(*job.test_output);
  } else {
    out.null();
  }
  out.end_object();
}

void write_jobs_field(json::Writer& out, std::span<const Job> jobs) {
  out.key("jobs");
  out.begin_array();
  for (const Job& job : jobs) write_job(out, job);
  out.end_array();
}

std::expected<std::optional<std::vector<Job>>, std::string> read_jobs_json(
    const std::filesystem::path& path) {
  return datafiles::read_json_file<std::vector<Job>>(path, read_job_list);
}

std::string jobs_json_text(std::span<const Job> jobs) {
  json::Writer out(true);
  // The pictures make up most of a long list; a little more than their size is reserved so
  // that the text is built without being moved as it grows.
  std::size_t size = 0;
  for (const Job& job : jobs) {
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
