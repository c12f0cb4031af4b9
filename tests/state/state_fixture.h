// A loaded application state on a temporary data folder, with fake outside facilities.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/fake/autostart.h"
#include "state/app_state.h"
#include "support/testing.h"

namespace kvtest {

class StateFixture {
 public:
  StateFixture();

  state::AppState& state() { return *state_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Replaces the settings in memory (and on disk, as a commit would).
  void set_settings(const std::function<void(state::Settings&)>& change);
  // Makes every later write of `name` in the data folder fail.
  void block_file(const std::string& name);

  std::shared_ptr<platform::FakeAutostart> autostart = std::make_shared<platform::FakeAutostart>();
  std::atomic<int> base_tests{0};
  std::function<std::expected<void, std::string>(const std::string&)> base_result;

 private:
  TempDir dir_;
  std::shared_ptr<state::AppState> state_;
};

state::PrintRequest request(std::string id, std::string source, std::string value,
                            std::string code = "");
state::Job job_at(std::string id, std::string source, std::string value, std::int64_t created_at,
                  state::JobStatus status = state::JobStatus::submitted);

}  // namespace kvtest
