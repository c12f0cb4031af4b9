// The job queue: admission, the only way a print request becomes a job, and the print
// worker's start and finish of a job.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "state/app_state.h"
#include "state/validation.h"

namespace state {

namespace {

constexpr std::int64_t kDuplicateWindowSeconds = 3;
constexpr std::size_t kPendingLimit = 100;
constexpr std::size_t kListLimit = 500;
// No job chosen for this long is a quiet moment.
constexpr std::chrono::seconds kQuietMoment{2};
constexpr char kOutcomeNotSaved[] =
    "Не удалось сохранить результат печати. Проверьте свободное место на диске.";

bool is_automatic(const PrintRequest& request) {
  return request.source == "ozon" || request.source == "wb";
}

// The newest job that an automatic request repeats: same source, value, code and kind, created
// within the last 3 seconds. A job dated in the future is no repeat: it would swallow new labels.
const Job* duplicate_of(const std::vector<Job>& jobs, const PrintRequest& request) {
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const std::int64_t age = job_age(platform::unix_now(), it->created_at);
    const PrintRequest& earlier = it->request;
    if (age >= 0 && age <= kDuplicateWindowSeconds && earlier.source == request.source &&
        earlier.value == request.value && earlier.code == request.code &&
        profile_kind(earlier) == *request.profile) {
      return &*it;
    }
  }
  return nullptr;
}

// The job the worker marked "printing": only the worker sets that status and it prints one job
// at a time, while an older job with the same id (a repaired or merged "jobs.json") may be
// anywhere in the list.
Job* marked_job(std::vector<Job>& jobs, std::string_view id) {
  const auto found = std::ranges::find_if(jobs, [&](const Job& job) {
    return job.status == JobStatus::printing && job.request.id == id;
  });
  return found == jobs.end() ? nullptr : &*found;
}

// Records that the job at `index` changed. The caller holds the job commit lock, not the main
// lock: the sync is not waited for by readers of the list.
std::expected<void, std::string> save_job(AppState& state, std::size_t index) {
  return state.job_journal.record(state.data_dir, state.shared.jobs, std::nullopt, index);
}

void save_outcome(AppState& state, std::size_t index) {
  if (!save_job(state, index)) show_error_line(state, kOutcomeNotSaved);
}

// The job `choose` picks, none once the exit has begun. The caller holds the main lock.
std::optional<std::size_t> choice(AppState& state, const JobChoice& choose) {
  if (state.jobs_closed) return std::nullopt;
  return choose(state.shared.settings, state.shared.jobs);
}

// Waits until `choose` picks a job; false when it picked none for a while.
bool wait_for_choice(AppState& state, const JobChoice& choose) {
  std::unique_lock lock(state.main_lock);
  return state.jobs_changed.wait_for(lock, kQuietMoment,
                                     [&] { return choice(state, choose).has_value(); });
}

// A quiet moment: no label waits, so a grown journal is folded now rather than in a label's way.
// After the exit's fold none is begun: the process may end in the middle of it.
void fold_at_rest(AppState& state) {
  std::lock_guard commit(state.job_commit_lock);
  if (std::lock_guard lock(state.main_lock); state.jobs_closed) return;
  if (state.job_journal.grown()) {
    (void)state.job_journal.checkpoint(state.data_dir, state.shared.jobs);
  }
}

}  // namespace

std::expected<Job, std::string> enqueue_job(AppState& state, PrintRequest request, bool bench) {
  if (auto valid = validate_print_request(request); !valid) return std::unexpected(valid.error());
  if (request.source == "wb" && offline_check_running(state)) {
    return std::unexpected("Идёт офлайн-проверка WB.");
  }
  if (bench) return std::unexpected("Стенд доступен в тестовой сборке.");

  std::lock_guard commit(state.job_commit_lock);
  std::unique_lock lock(state.main_lock);
  const SharedState& shared = state.shared;
  for (const Job& job : shared.jobs) {
    if (job.request.id == request.id) return job;
  }
  if (state.updater->install_started.load()) {
    return std::unexpected("Кавител обновляется. Повторите печать после запуска новой версии.");
  }
  if (!request.profile) request.profile = profile_kind(request);
  const Settings& settings = shared.settings;
  if (request.source == "wb" && !settings.wb_enabled) {
    return std::unexpected("Автопечать WB выключена.");
  }
  PrintProfile profile = settings.profiles[*request.profile];
  profile.printer = settings.printer;
  if (is_automatic(request) && !settings.auto_print) {
    return std::unexpected("Автоматическая печать приостановлена.");
  }
  if (settings.printer.empty()) {
    return std::unexpected("Сначала выберите принтер в приложении Кавител.");
  }
  if (is_automatic(request)) {
    if (const Job* earlier = duplicate_of(shared.jobs, request)) return *earlier;
  }
  if (count_pending_jobs(shared.jobs) >= kPendingLimit) {
    return std::unexpected("В очереди уже 100 заданий. Дождитесь печати.");
  }

  Job job{std::move(request),          platform::unix_now(), JobStatus::queued,
          "Ожидает передачи принтеру", std::move(profile),   std::nullopt};
  // The list changes in place and is put back as it was when the file cannot be written:
  // copying it, pictures and all, would cost more than the write.
  std::vector<Job>& jobs = state.shared.jobs;
  std::optional<std::pair<std::size_t, Job>> removed;
  if (jobs.size() >= kListLimit) {
    if (auto finished = first_finished_job(jobs)) {
      removed.emplace(*finished, std::move(jobs[*finished]));
      jobs.erase(jobs.begin() + *finished);
    }
  }
  jobs.push_back(job);
  lock.unlock();
  auto written = state.job_journal.record(
      state.data_dir, jobs,
      removed ? std::optional(JobJournal::Dropped{removed->first, removed->second.request.id})
              : std::nullopt,
      jobs.size() - 1);
  if (!written) {
    lock.lock();
    jobs.pop_back();
    if (removed) jobs.insert(jobs.begin() + removed->first, std::move(removed->second));
    return std::unexpected(written.error());
  }
  state.jobs_changed.notify_one();
  return job;
}

std::optional<Job> find_job(AppState& state, std::string_view id) {
  std::lock_guard lock(state.main_lock);
  const auto found = std::ranges::find(
      state.shared.jobs, id, [](const Job& job) { return std::string_view(job.request.id); });
  if (found == state.shared.jobs.end()) return std::nullopt;
  return *found;
}

std::optional<Job> start_next_job(AppState& state, const JobChoice& choose) {
  for (;;) {
    if (!wait_for_choice(state, choose)) {
      fold_at_rest(state);
      continue;
    }
    // Chosen again under both locks: the list may have changed in between.
    std::lock_guard commit(state.job_commit_lock);
    std::unique_lock lock(state.main_lock);
    SharedState& shared = state.shared;
    const std::optional<std::size_t> chosen = choice(state, choose);
    if (!chosen) continue;
    Job& job = shared.jobs[*chosen];
    job.settings.printer = shared.settings.printer;
    job.settings.rotate = true;
    if (job.settings.printer.empty()) {
      // The printer was cleared after admission: an empty name would reach the spooler.
      job.status = JobStatus::error;
      job.detail = "Сначала выберите принтер в приложении Кавител.";
      lock.unlock();
      save_outcome(state, *chosen);
      return std::nullopt;
    }
    job.status = JobStatus::printing;
    job.detail = "Передача в очередь Windows";
    Job started = job;
    lock.unlock();
    if (!save_job(state, *chosen)) {
      lock.lock();
      job.status = JobStatus::error;
      job.detail = "Не удалось сохранить очередь. Проверьте свободное место.";
      state.jobs_changed.notify_all();  // an exit may wait for this outcome
      return std::nullopt;
    }
    return started;
  }
}

void finish_job(AppState& state, std::string_view id, JobStatus status, std::string detail) {
  std::lock_guard commit(state.job_commit_lock);
  std::unique_lock lock(state.main_lock);
  Job* marked = marked_job(state.shared.jobs, id);
  if (marked == nullptr) return;
  marked->status = status;
  marked->detail = std::move(detail);
  const auto index = static_cast<std::size_t>(marked - state.shared.jobs.data());
  lock.unlock();
  state.jobs_changed.notify_all();  // an exit may wait for this outcome
  save_outcome(state, index);
}

void close_job_list(AppState& state, std::chrono::milliseconds patience) {
  {
    std::unique_lock lock(state.main_lock);
    state.jobs_closed = true;
    state.jobs_changed.wait_for(lock, patience, [&] {
      return std::ranges::none_of(state.shared.jobs,
                                  [](const Job& job) { return job.status == JobStatus::printing; });
    });
  }
  // The outcome's own record is on the disk first: it holds the commit lock.
  fold_job_journal(state);
}

void fold_job_journal(AppState& state) {
  std::lock_guard commit(state.job_commit_lock);
  if (state.job_journal.holds_changes()) {
    (void)state.job_journal.checkpoint(state.data_dir, state.shared.jobs);
  }
}

}  // namespace state
