/*
 * Checks that parse_semver splits a version into its parts or returns an error naming the text,
 * and that parsed versions compare by precedence.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace {

TEST(SemVer, ParsesAllParts) {
  const config::SemVer v = config::parse_semver("1.20.3-rc.1+build.7").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "7"}));
}

TEST(SemVer, RefusesMalformedText) {
  // A pre-release number may not start with zero ("01"), identifiers may not be empty ("a..b"),
  // and a number of twenty nines overflows 64 bits and is refused, not wrapped.
  for (std::string_view text :
       {"", "0.6", "0.6.3.1", "v0.6.3", "01.6.3", "0.6.3-", "0.6.3-01", "0.6.3-a..b", "0.6.3+",
        "0.6.3-a_b", " 0.6.3", "0.6.x", "99999999999999999999.0.0"})
    EXPECT_EQ(config::parse_semver(text).error(), "invalid semantic version " + std::string(text))
        << text;
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version is below the next.
  const char* ascending[] = {"0.6.3-alpha", "0.6.3-alpha.1", "0.6.3-alpha.beta",
                             "0.6.3-beta",  "0.6.3-beta.2",  "0.6.3-beta.11",
                             "0.6.3-rc.1",  "0.6.3",         "0.6.4",
                             "0.6.10",      "0.7.0",         "1.0.0"};
  // Comparing neighbours is enough for an ascending list. Numeric identifiers compare as numbers,
  // so beta.2 is below beta.11, and rank below words, so alpha.1 is below alpha.beta.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(config::parse_semver(ascending[i]).value(),
              config::parse_semver(ascending[i + 1]).value())
        << ascending[i] << " < " << ascending[i + 1];
  // Build metadata takes no part in equality.
  EXPECT_EQ(config::parse_semver("0.6.3+a").value(), config::parse_semver("0.6.3+b").value());
}

}  // namespace
