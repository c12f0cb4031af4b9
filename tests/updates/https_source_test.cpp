// The HTTPS source against a real TLS server on loopback, its certificate from a test CA made
// for this run.
#include <gtest/gtest.h>

#include <string>

#include "support/testing.h"
#include "updates/source.h"
#include "updates/update_server.h"

namespace {

// This is 50 * 1024 * 1024 bytes. The server is built with the same number that fetch() passes on,
// so its answers at and over the limit match what the source enforces.
constexpr std::size_t limit = 52'428'800;

// One server and one certificate folder serve the whole suite, since no test changes them. The
// static helpers can be used once SetUpTestSuite has run.
class HttpsSource : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    server_ = new kvtest::UpdateServer(*dir_, limit);
  }

  static void TearDownTestSuite() {
    // The server was built on the folder, so it goes first and the folder after it.
    delete server_;
    delete dir_;
  }

  // Another `host` reaches the same server under a name its certificate may not cover.
  static std::string url(const std::string& path, const std::string& host = "localhost") {
    return server_->url(path, host);
  }

  // A new source is made for each call, so the CA file can differ from fetch to fetch and no trust
  // carries over from an earlier one.
  static std::expected<std::string, updates::FetchError> fetch(
      const std::string& address, const std::string& ca = "ca.pem",
      const updates::Progress& progress = {}) {
    return updates::make_https_source(*dir_ / ca)->fetch(address, limit, progress);
  }

  static inline kvtest::TempDir* dir_ = nullptr;
  static inline kvtest::UpdateServer* server_ = nullptr;
};

TEST_F(HttpsSource, FetchesFromTheTrustedServer) {
  EXPECT_EQ(fetch(url("/updates/stable.json")), R"({"version":"0.6.4"})");
}

TEST_F(HttpsSource, RefusesWhatIsNotAVerifiedHttpsAnswer) {
  // The fetches run while this table is being built; the loop below just compares the stored
  // results. Each must be `failed`, the general error, and not `too_large`.
  const std::vector<std::pair<const char*, std::expected<std::string, updates::FetchError>>> cases =
      {
          {"status 500", fetch(url("/status500"))},
          {"redirect", fetch(url("/redirect"))},
          {"untrusted certificate", fetch(url("/updates/stable.json"), "other-ca.pem")},
          {"wrong host name", fetch(url("/updates/stable.json", "127.0.0.1"))},
          {"plain HTTP",
           fetch("http://localhost:" + std::to_string(server_->port()) + "/updates/stable.json")},
          {"another scheme",
           fetch("ftp://localhost:" + std::to_string(server_->port()) + "/updates/")},
      };
  for (const auto& [what, result] : cases) {
    EXPECT_EQ(result, std::unexpected(updates::FetchError::failed)) << what;
  }
}

TEST_F(HttpsSource, EnforcesTheSizeLimitWhileReceiving) {
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  // The callback gets the size of the latest piece, not a running sum, so the test adds the pieces
  // up itself. `total` is the announced length of the whole body.
  const auto exact = fetch(url("/exact"), "ca.pem", [&](std::size_t piece, auto total) {
    received += piece;
    announced = total;
  });
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), limit);
  EXPECT_EQ(received, limit);
  EXPECT_EQ(announced, limit);

  // Starting at 1 proves the callback ran: nullopt can only come from a call that reported no
  // announced length.
  std::optional<std::uint64_t> chunked_total = 1;
  const auto chunked = fetch(url("/chunked-exact"), "ca.pem",
                             [&](std::size_t, auto total) { chunked_total = total; });
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->size(), limit);
  EXPECT_EQ(chunked_total, std::nullopt);

  for (const char* path : {"/over", "/lying", "/endless"}) {
    // Counts the bytes reported before the refusal. The bound shows that the source stops while
    // receiving and does not first take in the whole body and measure it afterwards.
    std::size_t kept = 0;
    EXPECT_EQ(fetch(url(path), "ca.pem", [&](std::size_t piece, auto) { kept += piece; }),
              std::unexpected(updates::FetchError::too_large))
        << path;
    EXPECT_LE(kept, limit) << path;
  }
}

}  // namespace
