/*
 * Parses version text into numbers and identifier lists, and orders the results by precedence.
 * parse_semver cuts off the build part, then the pre-release, and needs exactly three numbers in
 * what is left. Its refusal of leading zeros is what lets compare_identifier rank numeric
 * identifiers without converting them. Build metadata is checked and stored but not compared, so
 * 1.0.0+a equals 1.0.0+b.
 */
#include "config/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace config {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A number without leading zeros.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // A value too large for 64 bits makes from_chars report an error, so it is refused, not wrapped.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
}

// Empty parts are kept, so "1.2.3-" yields one empty identifier, which the caller's check then
// refuses. The parts are views into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = s.find(separator);
    parts.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a), b_num = is_digits(b);
  // Without leading zeros the longer number is the larger: "9" is below "10" by size, 1 against 2.
  // Equal sizes compare digit by digit, so no length can overflow.
  if (a_num && b_num) return a.size() != b.size() ? a.size() <=> b.size() : a <=> b;
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0)
    return c;
  if (pre_release.empty() != other.pre_release.empty())
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i)
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  // The shared identifiers are all equal here, so the shorter list ranks lower: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return pre_release.size() <=> other.pre_release.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const std::string message = "invalid semantic version " + std::string(text);
  const auto fail = [&] { return std::unexpected(message); };
  SemVer version;
  // Build identifiers may contain "-", so they must go before the search for the dash: "1.0.0+a-b"
  // has no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return fail();
      version.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return fail();
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) ||
      !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch))
    return fail();
  return version;
}

}  // namespace config
