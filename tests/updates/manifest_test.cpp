/*
 * Checks how manifest text turns into an offered update and which addresses are accepted, working
 * on strings alone with no server. Small helpers glue the JSON together by hand, so a case can
 * hold a member of the wrong type or leave one out. Reading a manifest has three outcomes: an
 * error when it cannot be read, an empty optional when it is readable but offers nothing, and a
 * filled one for an offer. The manifest tests compare against the same running version, 0.6.3, and
 * the address tests at the end need no manifest.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace {

const config::SemVer running = *config::parse_semver("0.6.3");

// `platforms` is inserted as raw JSON. `notes` is a whole member with its trailing comma, so an
// empty string leaves the member out and any other member can be passed in its place.
std::string manifest(std::string version, std::string platforms,
                     std::string notes = "\"notes\":\"Исправления\",") {
  return "{\"version\":\"" + version + "\"," + notes + "\"platforms\":" + platforms + "}";
}

#ifdef _WIN32
// The two names swap with the build's platform, so the same expectations hold on both systems.
constexpr std::string_view this_platform = "windows-x86_64";
constexpr std::string_view other_platform = "linux-x86_64";
#else
constexpr std::string_view this_platform = "linux-x86_64";
constexpr std::string_view other_platform = "windows-x86_64";
#endif

// Gives one member without the outer braces, which lets a caller join two entries with a comma in
// either order.
std::string entry(std::string_view platform, std::string_view url) {
  return "\"" + std::string(platform) + "\":{\"url\":\"" + std::string(url) +
         "\",\"signature\":\"c2ln\"}";
}

// {"<this platform>": <value>}
std::string this_platform_is(std::string_view value) {
  return "{\"" + std::string(this_platform) + "\":" + std::string(value) + "}";
}

const std::string this_entry =
    "{" + entry(this_platform, "https://u.example/updates/0.6.4/kavitel") + "}";

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  EXPECT_EQ(updates::platform_key, this_platform);
  // Each build takes its own entry, whichever comes first.
  for (const auto& platforms :
       {"{" + entry(other_platform, "https://u.example/updates/0.6.4/other") + "," +
            entry(this_platform, "https://u.example/updates/0.6.4/kavitel") + "}",
        "{" + entry(this_platform, "https://u.example/updates/0.6.4/kavitel") + "," +
            entry(other_platform, "https://u.example/updates/0.6.4/other") + "}"}) {
    const auto offered = updates::read_manifest(manifest("0.6.4", platforms), running);
    ASSERT_TRUE(offered.has_value());
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "0.6.4");
    EXPECT_EQ((*offered)->notes, "Исправления");
    EXPECT_EQ((*offered)->url, "https://u.example/updates/0.6.4/kavitel");
    EXPECT_EQ((*offered)->signature, "c2ln");
  }

  struct Case {
    const char* what;
    std::string text;
  };
  // These manifests are all readable, so the result has a value and only the inner optional is
  // empty. In SemVer order the build part does not count, making 0.6.3+7 equal to 0.6.3, and a
  // pre-release such as 0.6.3-rc.1 comes before its release.
  const std::vector<Case> no_update = {
      {"same version", manifest("0.6.3", this_entry)},
      {"same version, other build", manifest("0.6.3+7", this_entry)},
      {"older version", manifest("0.6.2", this_entry)},
      {"pre-release of the running version", manifest("0.6.3-rc.1", this_entry)},
      {"no entry for this platform",
       manifest("0.7.0", "{" + entry(other_platform, "https://u.example/updates/k") + "}")},
      {"no platforms at all", manifest("0.7.0", "{}")},
  };
  for (const auto& c : no_update) {
    const auto result = updates::read_manifest(c.text, running);
    ASSERT_TRUE(result.has_value()) << c.what;
    EXPECT_FALSE(result->has_value()) << c.what;
  }
  // A pre-release of a later version is offered, since 0.7.0-beta.2 is above 0.6.3. The empty
  // third argument drops the notes member, which then reads as empty text and is no error.
  const auto newer = updates::read_manifest(manifest("0.7.0-beta.2", this_entry, ""), running);
  ASSERT_TRUE(newer.has_value() && newer->has_value());
  EXPECT_EQ((*newer)->notes, "");
}

TEST(UpdateManifest, RefusesUnreadableManifests) {
  // Where a valid version is given it is 0.7.0, newer than the running one. A refusal therefore
  // comes from the broken member and cannot be mistaken for having nothing to offer.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "<html>502</html>"},
      {"empty", ""},
      {"an array", "[]"},
      {"no version", R"({"platforms":{}})"},
      {"version a number", R"({"version":7,"platforms":{}})"},
      {"version not SemVer", manifest("v0.7", this_entry)},
      {"notes not text", manifest("0.7.0", this_entry, "\"notes\":5,")},
      {"no platforms", R"({"version":"0.7.0"})"},
      {"platforms a list", manifest("0.7.0", "[]")},
      {"entry not an object", manifest("0.7.0", this_platform_is("\"x\""))},
      {"entry without url", manifest("0.7.0", this_platform_is(R"({"signature":"c2ln"})"))},
      {"entry without signature",
       manifest("0.7.0", this_platform_is(R"({"url":"https://u.example/updates/k"})"))},
      {"signature not text",
       manifest("0.7.0",
                this_platform_is(R"({"url":"https://u.example/updates/k","signature":1})"))},
  };
  for (const auto& [what, text] : cases) {
    const auto result = updates::read_manifest(text, running);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error(), "Не удалось проверить обновления. Повторим через час.") << what;
  }
}

TEST(UpdateManifest, ReadsUpTo64KiB) {
  // Builds a valid manifest of exactly `size` bytes by putting spaces before the closing brace.
  // For a text of n bytes that is (n - 1) + (size - n) + 1 = size. `size` must be at least n,
  // because the subtraction is unsigned.
  const auto padded = [](std::size_t size) {
    const auto text = manifest("0.6.4", this_entry, "\"pad\":\"\",");
    return text.substr(0, text.size() - 1) + std::string(size - text.size(), ' ') + "}";
  };
  // 65536 bytes, which is 64 * 1024, is still accepted and one byte more is not. Both texts are
  // valid JSON, so nothing but the length can decide.
  EXPECT_TRUE(updates::read_manifest(padded(65536), running).has_value());
  EXPECT_FALSE(updates::read_manifest(padded(65537), running).has_value());
}

TEST(UpdateManifest, CutsNotesTo3000Characters) {
  std::string notes;
  for (int i = 0; i < 2500; ++i) notes += "жa";  // 5000 characters, 7500 bytes
  const auto offered = updates::read_manifest(
      manifest("0.6.4", this_entry, "\"notes\":" + json::quote(notes) + ","), running);
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  // Each pair is two characters in three bytes, so 3000 characters are 1500 pairs, or 4500 bytes.
  // A cut that counted bytes would stop at 3000.
  EXPECT_EQ((*offered)->notes, notes.substr(0, 4500));

  // This is 3001 characters, and the cut keeps the first emoji whole. It takes four bytes in UTF-8
  // and two units in UTF-16, so the limit must count code points: by UTF-16 units the first emoji
  // would already reach 3001.
  const std::string emoji = std::string(2999, 'a') + "😀😀";
  const auto cut = updates::read_manifest(
      manifest("0.6.4", this_entry, "\"notes\":" + json::quote(emoji) + ","), running);
  ASSERT_TRUE(cut.has_value() && cut->has_value());
  EXPECT_EQ((*cut)->notes, std::string(2999, 'a') + "😀");
}

TEST(UpdateEndpoint, FormedOnlyFromAnHttpsBase) {
  EXPECT_EQ(updates::update_endpoint("https://u.example"), "https://u.example/updates/stable.json");
  EXPECT_EQ(updates::update_endpoint("https://u.example:8443"),
            "https://u.example:8443/updates/stable.json");
  // Refused are other schemes, a missing scheme, an empty host, a user name before the host and a
  // port above 65535.
  for (const char* base : {"", "http://u.example", "ftp://u.example", "u.example", "https://",
                           "https://user@u.example", "https://u.example:99999"}) {
    EXPECT_EQ(updates::update_endpoint(base), std::nullopt) << base;
  }
}

TEST(PackageAddress, OnlyTheEndpointsOriginBelowUpdates) {
  const std::string endpoint = "https://u.example/updates/stable.json";
  // Letter case in the scheme and host does not matter, and an explicit port 443 equals the https
  // default. The segment "a..b" merely contains dots and is no step to the parent folder.
  for (const char* url :
       {"https://u.example/updates/kavitel", "https://u.example/updates/0.6.4/kavitel",
        "https://U.Example:443/updates/kavitel", "HTTPS://u.example/updates/kavitel?x=1",
        "https://u.example/updates/a..b/kavitel"}) {
    EXPECT_TRUE(updates::package_address_allowed(endpoint, url)) << url;
  }
  for (const char* url :
       {"https://other.example/updates/kavitel", "https://u.example:8443/updates/kavitel",
        "http://u.example/updates/kavitel", "http://u.example:443/updates/kavitel",
        "https://u.example/kavitel", "https://u.example/updates",
        "https://u.example/updatesx/kavitel", "https://u.example/update/kavitel",
        "https://u.example/?/updates/kavitel", "https://u.example/updates/../kavitel",
        "https://u.example/updates/%2E%2e/kavitel", "https://u.example/updates/./../kavitel",
        "https://u.example@other.example/updates/kavitel",
        "https://u.example\\@other.example/updates/kavitel", "https://u.example/updates/kav itel",
        "file://u.example/updates/kavitel", "/updates/kavitel", "//u.example/updates/kavitel",
        ""}) {
    EXPECT_FALSE(updates::package_address_allowed(endpoint, url)) << url;
  }
  EXPECT_TRUE(updates::package_address_allowed("https://u.example:8443/updates/stable.json",
                                               "https://u.example:8443/updates/k"));
  // The colons inside the brackets belong to the IPv6 address; the port is what follows the
  // closing bracket.
  EXPECT_TRUE(updates::package_address_allowed("https://[::1]:8443/updates/stable.json",
                                               "https://[::1]:8443/updates/k"));
  // With no port the address means 443, which is not the endpoint's 8443.
  EXPECT_FALSE(updates::package_address_allowed("https://[::1]:8443/updates/stable.json",
                                                "https://[::1]/updates/k"));
  // Equal origins are not enough: the scheme must be an accepted one as well.
  EXPECT_FALSE(updates::package_address_allowed("gopher://u.example/updates/stable.json",
                                                "gopher://u.example/updates/k"));
}

}  // namespace
