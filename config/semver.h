// Semantic versions (major.minor.patch[-pre-release][+build]) compared by their precedence rules.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // build metadata; it takes no part in comparisons

  // Precedence: numbers first, then a release above its pre-releases, then the pre-release
  // identifiers one by one (numeric ones by value and below alphanumeric ones).
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace config
