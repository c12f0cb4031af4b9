// The update check: asks the update server for a newer version and, when there is one, downloads
// and verifies its package and keeps it in memory as the pending update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/semver.h"
#include "platform/self_install.h"
#include "updates/source.h"
#include "updates/update_settings.h"

namespace updates {

inline constexpr std::size_t max_package_bytes = 52'428'800;

// What checks and installations reach outside the updater; fixed once the program runs.
struct UpdateFacility {
  std::string base_url;    // the update server's scheme, host and port; empty: none
  std::string public_key;  // every package must verify against it
  config::SemVer running;  // this program's version
  // The version that an install refused in this run (the new program reported another): it
  // counts as no update.
  std::optional<std::string> refused;
  std::shared_ptr<Source> source;
  std::shared_ptr<platform::SelfInstaller> installer;
  std::function<std::int64_t()> now;  // Unix seconds
};

// One check, at most one at a time: a call while another check runs, or while an update is
// pending, answers the view at once. Otherwise the view moves through "checking" (and
// "downloading") to "current", "ready" or "error"; a failure is also answered as its sentence.
// Nothing is downloaded when this program cannot replace itself.
std::expected<UpdateView, std::string> run_update_check(Updater& updater,
                                                        const UpdateFacility& facility);

// A build without an update server never checks: its view says so from the start, in place of
// the schedule of checks.
void show_missing_server(Updater& updater, const UpdateFacility& facility);

}  // namespace updates
