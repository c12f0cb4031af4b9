// Browsers for tests: the installed ones and the https handler are what the test says.
#pragma once

#include <map>
#include <string>

#include "platform/browsers.h"

namespace platform {

class FakeBrowsers final : public Browsers {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view id) override {
    auto found = installed.find(std::string(id));
    if (found == installed.end()) return std::nullopt;
    return found->second;
  }
  std::string https_handler() override { return handler; }

  std::map<std::string, std::filesystem::path> installed;  // browser id -> executable
  std::string handler;
};

}  // namespace platform
