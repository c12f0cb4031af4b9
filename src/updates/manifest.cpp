/*
 * Builds the address of the update manifest, reads the manifest into an offer for this platform,
 * and decides whether the offered package address may be used. Both address decisions split their
 * text with read_address, so endpoint and package are compared under the same rules. read_manifest
 * passes the package address on as written; judging it is the task of package_address_allowed,
 * which needs the endpoint as well.
 */
#include "updates/manifest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "json/json.h"

namespace updates {
namespace {

constexpr std::string_view check_failed = "Не удалось проверить обновления. Повторим через час.";

struct SchemePort {
  std::string_view scheme;
  unsigned port;
};
constexpr std::array<SchemePort, 5> known_schemes = {
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// Scheme and host are stored in lower case, so plain equality compares them. The path is a view
// into the text given to read_address and must not outlive it; it ends before a "?" or "#".
struct Address {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  std::string_view path;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Both "host" and "host:" arrive here as empty digits and get the default. The number must use up
// the whole text: "80a" stops at the letter and is refused, as is 65536.
std::optional<unsigned> read_port(std::string_view digits, unsigned default_port) {
  if (digits.empty()) return default_port;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// An absolute address of a known scheme. Anything a reader could take two ways is refused:
// characters outside printable ASCII, back slashes and user names before the host.
std::optional<Address> read_address(std::string_view text) {
  // Bytes above 0x7f fail whether char is signed or not: as negative values they miss the first
  // bound, as positive ones the second.
  if (!std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f && c != '\\'; })) {
    return std::nullopt;
  }
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  Address address;
  address.scheme = lower(text.substr(0, scheme_end));
  const auto known =
      std::ranges::find(known_schemes, std::string_view(address.scheme), &SchemePort::scheme);
  if (known == known_schemes.end()) return std::nullopt;

  text.remove_prefix(scheme_end + 3);
  const auto authority_end = std::min(text.find_first_of("/?#"), text.size());
  const auto authority = text.substr(0, authority_end);
  const auto rest = text.substr(authority_end);
  address.path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  if (authority.contains('@')) return std::nullopt;

  // A bracketed IPv6 host holds colons of its own.
  const auto host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return std::nullopt;
  address.host = lower(authority.substr(0, host_end));
  // Without a colon host_end is npos, and substr throws for a start past the end, hence the min.
  const auto after_host = authority.substr(std::min(host_end, authority.size()));
  if (address.host.empty() || (!after_host.empty() && !after_host.starts_with(':'))) {
    return std::nullopt;
  }
  const auto port = read_port(after_host.substr(after_host.empty() ? 0 : 1), known->port);
  if (!port) return std::nullopt;
  address.port = *port;
  return address;
}

// "." and ".." segments (also written as "%2e") would move a path out of its folder once a
// client or server resolves them.
bool has_dot_segment(std::string_view path) {
  // The bound is inclusive so that an empty last segment is handled like the others; "/updates/.."
  // is read as "", "updates" and "..".
  for (std::size_t at = 0; at <= path.size();) {
    const auto end = std::min(path.find('/', at), path.size());
    const std::string written = lower(path.substr(at, end - at));
    std::string segment;
    for (std::size_t i = 0; i < written.size(); ++i) {
      // Each dot may be written either way, so ".%2E", already in lower case here, also becomes
      // "..".
      const bool encoded_dot = written.compare(i, 3, "%2e") == 0;
      segment += encoded_dot ? '.' : written[i];
      if (encoded_dot) i += 2;
    }
    if (segment == "." || segment == "..") return true;
    at = end + 1;
  }
  return false;
}

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of character count + 1, so the cut never splits one: two characters of "aéb" are
    // the three bytes of "aé".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, at));
}

// A missing member and one of another type both give null. The pointer leads into the object,
// which must outlive it.
const std::string* string_member(const json::Value& object, std::string_view key) {
  const auto* value = object.find(key);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

}  // namespace

std::optional<std::string> update_endpoint(std::string_view base) {
  std::string endpoint = std::string(base) + "/updates/stable.json";
  // The joined text is read, not the base alone, so what is checked is exactly what gets returned.
  const auto address = read_address(endpoint);
  if (!address || address->scheme != "https") return std::nullopt;
  return endpoint;
}

std::expected<std::optional<OfferedUpdate>, std::string> read_manifest(
    std::string_view text, const config::SemVer& running) {
  const auto failed = std::unexpected(std::string(check_failed));
  // The size is tested before parsing, so an oversized answer costs no parser work.
  if (text.size() > max_manifest_bytes) return failed;
  const auto manifest = json::parse(text);
  if (!manifest || !manifest->is_object()) return failed;
  const auto* version = string_member(*manifest, "version");
  const auto* notes = manifest->find("notes");
  const auto* platforms = manifest->find("platforms");
  if (!version || (notes && !notes->is_string()) || !platforms || !platforms->is_object()) {
    return failed;
  }
  const auto offered = config::parse_semver(*version);
  // The version is read before the platform entry is looked up: a malformed one fails the check
  // even when this platform has no entry.
  if (!offered) return failed;

  const auto* entry = platforms->find(platform_key);
  if (!entry) return std::nullopt;
  const auto* url = entry->is_object() ? string_member(*entry, "url") : nullptr;
  const auto* signature = entry->is_object() ? string_member(*entry, "signature") : nullptr;
  if (!url || !signature) return failed;
  // The entry's form has been checked by now, so a broken entry counts as a failure even when its
  // version is not newer.
  if (!(*offered > running)) return std::nullopt;
  return OfferedUpdate{.version = *version,
                       .notes = notes ? first_chars(notes->as_string(), max_notes_chars) : "",
                       .url = *url,
                       .signature = *signature};
}

bool package_address_allowed(std::string_view endpoint, std::string_view url) {
  const auto origin = read_address(endpoint);
  const auto package = read_address(url);
  // The prefix alone would let "/updates/../other" through, so dot segments are refused as well.
  return origin && package && package->scheme == origin->scheme && package->host == origin->host &&
         package->port == origin->port && package->path.starts_with("/updates/") &&
         !has_dot_segment(package->path);
}

}  // namespace updates
