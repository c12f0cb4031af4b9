/*
 * Loads a real application state on a temporary folder, with autostart and the database check
 * replaced by fakes that the tests control. The helpers change settings in memory and on disk
 * together, make later writes fail, and build requests and jobs.
 */
#include "state/state_fixture.h"

#include <gtest/gtest.h>

namespace kvtest {

StateFixture::StateFixture() {
  // The check captures this and looks at base_result on every call, so a test can set or replace
  // it after loading, and the fixture must outlive any use of the state.
  auto loaded = state::load_app_state(
      dir_.path(), false, polka::Config{},
      {.autostart = autostart, .test_wb_base = [this](const std::string& path) {
         ++base_tests;
         return base_result ? base_result(path) : std::expected<void, std::string>();
       }});
  if (!loaded) throw std::runtime_error(loaded.error());
  state_ = *loaded;
}

void StateFixture::set_settings(const std::function<void(state::Settings&)>& change) {
  std::lock_guard lock(state_->main_lock);
  change(state_->shared.settings);
  // Runs before saving, so the file and memory hold the same normalized settings.
  state::normalize_profiles(state_->shared.settings);
  ASSERT_TRUE(state::save_settings(dir(), state_->shared.settings));
}

void StateFixture::block_file(const std::string& name) {
  // A non-empty folder in its place: nothing can be moved over it.
  std::filesystem::remove(dir() / name);
  write_file(dir() / name / "keep", "");
}

state::PrintRequest request(std::string id, std::string source, std::string value,
                            std::string code) {
  state::PrintRequest r;
  r.id = std::move(id);
  r.source = std::move(source);
  r.value = std::move(value);
  r.code = std::move(code);
  return r;
}

state::Job job_at(std::string id, std::string source, std::string value, std::int64_t created_at,
                  state::JobStatus status) {
  state::Job job;
  job.request = request(std::move(id), std::move(source), std::move(value));
  // Derived from the finished request, so it has to come after the fields are filled in.
  job.request.profile = state::profile_kind(job.request);
  job.created_at = created_at;
  job.status = status;
  job.detail = "";
  return job;
}

}  // namespace kvtest
