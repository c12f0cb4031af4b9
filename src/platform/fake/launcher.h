// A launcher for tests: records what would have been started and can be told to fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/launcher.h"

namespace platform {

class FakeLauncher final : public Launcher {
 public:
  struct Call {
    std::string what;  // "start", "detached", "folder" or "link"
    std::string program;
    std::string argument;
    bool operator==(const Call&) const = default;
  };

  std::expected<void, std::string> start(const std::filesystem::path& program,
                                         const std::string& argument) override {
    return record({"start", utf8_of(program), argument});
  }
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::string& argument) override {
    return record({"detached", utf8_of(program), argument});
  }
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    return record({"folder", "", utf8_of(folder)});
  }
  std::expected<void, std::string> open_link(const std::string& address) override {
    return record({"link", "", address});
  }

  std::vector<Call> calls;
  std::optional<std::string> failure;  // every call fails with this text when set

 private:
  std::expected<void, std::string> record(Call call) {
    if (failure) return std::unexpected(*failure);
    calls.push_back(std::move(call));
    return {};
  }
};

}  // namespace platform
