// A native host registrar for tests: records the registrations, fails where it is told to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/native_hosts.h"

namespace platform {

// Plays the registrar from memory: it hands out a preset executable path and keeps its own copy of
// what each accepted registration was given, in call order. The two operations fail independently,
// each by its own optional member.
class FakeNativeHostRegistrar final : public NativeHostRegistrar {
 public:
  struct Registration {
    HostBrowser browser;
    std::string host_name;
    std::filesystem::path manifest;
    std::string manifest_json;
  };

  std::expected<std::filesystem::path, std::string> executable_path() override {
    if (executable_failure) return std::unexpected(*executable_failure);
    return executable;
  }

  std::expected<void, std::string> register_host(HostBrowser browser, std::string_view host_name,
                                                 const std::filesystem::path& manifest,
                                                 std::string_view manifest_json) override {
    // An unset failing_browser equals no browser, so by default each registration passes. A
    // refused one returns before the push and leaves no entry in registrations.
    if (failing_browser == browser) return std::unexpected(failure_text);
    registrations.push_back(
        {browser, std::string(host_name), manifest, std::string(manifest_json)});
    return {};
  }

  std::filesystem::path executable = "/opt/kavitel/kavitel";
  std::optional<std::string> executable_failure;
  std::optional<HostBrowser> failing_browser;
  std::string failure_text = "Отказано в доступе (os error 13)";
  std::vector<Registration> registrations;
};

}  // namespace platform
