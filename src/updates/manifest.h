// The update server's answers, read without any network: the update endpoint, the manifest and
// the rule for the package address it names.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/semver.h"

namespace updates {

inline constexpr std::size_t max_manifest_bytes = 64 * 1024;
inline constexpr std::size_t max_notes_chars = 3000;
// This build's entry under "platforms": each system and processor has a package of its own.
#if defined(_WIN32) && defined(__x86_64__)
inline constexpr std::string_view platform_key = "windows-x86_64";
#elif defined(_WIN32) && defined(__aarch64__)
inline constexpr std::string_view platform_key = "windows-aarch64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view platform_key = "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view platform_key = "linux-aarch64";
#else
#error "no update platform named for this system and processor"
#endif

// The update a manifest offers this platform.
struct OfferedUpdate {
  std::string version;
  std::string notes;  // the first `max_notes_chars` characters, or empty
  std::string url;    // the package address
  std::string signature;
};

// `base` followed by "/updates/stable.json", when that is an HTTPS address; else nothing, and no
// check can run.
std::optional<std::string> update_endpoint(std::string_view base);

// The manifest {"version", "notes" (optional), "platforms": {"<platform>": {"url",
// "signature"}}}: the update for this platform when its version is newer than `running`;
// nothing when there is no entry for this platform or the version is not newer. Fails with the
// check's failure sentence when the text is longer than `max_manifest_bytes` or not of this form.
std::expected<std::optional<OfferedUpdate>, std::string> read_manifest(
    std::string_view text, const config::SemVer& running);

// The package comes from the endpoint's origin (scheme, host, port) and from below "/updates/".
bool package_address_allowed(std::string_view endpoint, std::string_view url);

}  // namespace updates
