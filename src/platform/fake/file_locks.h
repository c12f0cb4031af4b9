// Test fake of the file locks: files another process holds, a failure on demand, and which files
// this process holds now. Touches no file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/data_folder.h"

namespace platform {

class FakeFileLocks final : public FileLocks {
 public:
  std::expected<std::unique_ptr<FileLock>, std::string> lock(
      const std::filesystem::path& file) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->fail_with.empty()) return std::unexpected(state_->fail_with);
    if (state_->elsewhere.contains(file) || !state_->held.insert(file).second) return nullptr;
    return std::make_unique<Held>(state_, file);
  }

  // Another process holds `file` from now on.
  void hold_elsewhere(const std::filesystem::path& file) {
    std::lock_guard lock(state_->mutex);
    state_->elsewhere.insert(file);
  }
  void fail_with(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->fail_with = std::move(text);
  }
  bool holds(const std::filesystem::path& file) {
    std::lock_guard lock(state_->mutex);
    return state_->held.contains(file);
  }

 private:
  struct State {
    std::mutex mutex;
    std::set<std::filesystem::path> held;
    std::set<std::filesystem::path> elsewhere;
    std::string fail_with;
  };
  // Lets go of its file when it ends, as the real lock does.
  class Held final : public FileLock {
   public:
    Held(std::shared_ptr<State> state, std::filesystem::path file)
        : state_(std::move(state)), file_(std::move(file)) {}
    ~Held() override {
      std::lock_guard lock(state_->mutex);
      state_->held.erase(file_);
    }

   private:
    std::shared_ptr<State> state_;
    std::filesystem::path file_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
