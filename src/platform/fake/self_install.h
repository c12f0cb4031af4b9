// Test fake of the self-installer: records what it was given and never replaces anything. A test
// may make it refuse, or hold an installation until released to see what happens meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/self_install.h"

namespace platform {

class FakeSelfInstaller final : public SelfInstaller {
 public:
  bool can_replace_self() override {
    std::lock_guard lock(mutex_);
    return replaceable_;
  }

  // Returns, as the real one does when the new program could not start, with the failure set.
  std::expected<void, std::string> install(std::string_view package,
                                           std::string_view version) override {
    std::unique_lock lock(mutex_);
    installed_.emplace_back(package);
    versions_.emplace_back(version);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    return std::unexpected(failure_);
  }

  // The system's description of the failure that `install` answers.
  void set_failure(std::string failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

  void set_replaceable(bool replaceable) {
    std::lock_guard lock(mutex_);
    replaceable_ = replaceable;
  }

  // While held, `install` waits after recording its package.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    holding_ = held;
    changed_.notify_all();
  }

  // Waits until `install` has been called `count` times in all.
  void wait_for_installs(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return installed_.size() >= count; });
  }

  std::vector<std::string> installed() {
    std::lock_guard lock(mutex_);
    return installed_;
  }

  // The versions the packages were installed as, in the same order.
  std::vector<std::string> versions() {
    std::lock_guard lock(mutex_);
    return versions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool replaceable_ = true;
  bool holding_ = false;
  std::vector<std::string> installed_;
  std::vector<std::string> versions_;
  std::string failure_;
};

}  // namespace platform
