// Test fake of the autostart registration: counts calls and fails on demand.
#pragma once

#include <mutex>
#include <string>

#include "platform/autostart.h"

namespace platform {

class FakeAutostart final : public Autostart {
 public:
  std::expected<void, std::string> set_autostart() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!fail_with_.empty()) return std::unexpected(fail_with_);
    return {};
  }

  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
  }

  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  std::string fail_with_;
};

}  // namespace platform
