// The HTTPS source against a real TLS server on loopback, its certificate from a test CA made
// for this run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/testing.h"
#include "updates/source.h"

namespace {

constexpr std::size_t limit = 52'428'800;

void make_ca(const kvtest::TempDir& dir, const std::string& name) {
  const std::string d = "'" + dir.path().string() + "/";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN=" +
      name + "' -keyout " + d + name + ".key' -out " + d + name + ".pem' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class HttpsSource : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    make_ca(*dir_, "ca");
    make_ca(*dir_, "other-ca");
    kvtest::write_file(*dir_ / "ext.cnf", "subjectAltName=DNS:localhost\n");
    const std::string d = "'" + dir_->path().string() + "/";
    const std::string command =
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
        "-keyout " +
        d + "server.key' -out " + d +
        "server.csr' 2>/dev/null && "
        "openssl x509 -req -days 2 -in " +
        d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial -extfile " +
        d + "ext.cnf' -out " + d + "server.pem' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::string server = "exec node '" KV_SOURCE_DIR "/tests/updates/https_server.js' " + d +
                               "server.key' " + d + "server.pem' " + std::to_string(limit);
    server_ = popen(server.c_str(), "r");
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(std::fscanf(server_, "%d %d", &port_, &pid_), 2);
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (server_) pclose(server_);
    delete dir_;
  }

  static std::string url(const std::string& path, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  static std::expected<std::string, updates::FetchError> fetch(
      const std::string& address, const std::string& ca = "ca.pem",
      const updates::Progress& progress = {}) {
    return updates::make_https_source(*dir_ / ca)->fetch(address, limit, progress);
  }

  static inline kvtest::TempDir* dir_ = nullptr;
  static inline FILE* server_ = nullptr;
  static inline int port_ = 0;
  static inline int pid_ = 0;
};

TEST_F(HttpsSource, FetchesFromTheTrustedServer) {
  EXPECT_EQ(fetch(url("/updates/stable.json")), R"({"version":"0.6.4"})");
}

TEST_F(HttpsSource, RefusesWhatIsNotAVerifiedHttpsAnswer) {
  const std::vector<std::pair<const char*, std::expected<std::string, updates::FetchError>>> cases =
      {
          {"status 500", fetch(url("/status500"))},
          {"redirect", fetch(url("/redirect"))},
          {"untrusted certificate", fetch(url("/updates/stable.json"), "other-ca.pem")},
          {"wrong host name", fetch(url("/updates/stable.json", "127.0.0.1"))},
          {"plain HTTP",
           fetch("http://localhost:" + std::to_string(port_) + "/updates/stable.json")},
          {"another scheme", fetch("ftp://localhost:" + std::to_string(port_) + "/updates/")},
      };
  for (const auto& [what, result] : cases) {
    EXPECT_EQ(result, std::unexpected(updates::FetchError::failed)) << what;
  }
}

TEST_F(HttpsSource, EnforcesTheSizeLimitWhileReceiving) {
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  const auto exact = fetch(url("/exact"), "ca.pem", [&](std::size_t piece, auto total) {
    received += piece;
    announced = total;
  });
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), limit);
  EXPECT_EQ(received, limit);
  EXPECT_EQ(announced, limit);

  std::optional<std::uint64_t> chunked_total = 1;
  const auto chunked = fetch(url("/chunked-exact"), "ca.pem",
                             [&](std::size_t, auto total) { chunked_total = total; });
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->size(), limit);
  EXPECT_EQ(chunked_total, std::nullopt);

  for (const char* path : {"/over", "/lying", "/endless"}) {
    std::size_t kept = 0;
    EXPECT_EQ(fetch(url(path), "ca.pem", [&](std::size_t piece, auto) { kept += piece; }),
              std::unexpected(updates::FetchError::too_large))
        << path;
    EXPECT_LE(kept, limit) << path;
  }
}

}  // namespace
