/*
 * Stands up the HTTPS server that the update tests talk to. The constructor shells out to openssl
 * for two CAs and a certificate signed by the first, then starts node on that key and certificate
 * and reads the port and process id it prints. From then on url() builds addresses from the port,
 * requests() asks the running server for its counts, and the destructor uses the process id to
 * stop it. The CA must exist before the server certificate, which is signed with its key.
 */
#include "updates/update_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>

#include "json/json.h"
#include "updates/source.h"

namespace kvtest {
namespace {

void make_ca(const TempDir& dir, const std::string& name) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN=" +
      name + "' -keyout " + quoted(dir / (name + ".key")) + " -out " +
      quoted(dir / (name + ".pem")) + " 2>/dev/null";
  // A fatal assertion leaves only this helper: the constructor goes on to its next step with the
  // test already marked failed.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

void make_server_certificate(const TempDir& dir) {
  // Clients match the host name against this entry, so url() defaults to "localhost".
  write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost\n");
  const std::string command =
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
      "-keyout " +
      quoted(dir / "server.key") + " -out " + quoted(dir / "server.csr") +
      " 2>/dev/null && openssl x509 -req -days 2 -in " + quoted(dir / "server.csr") + " -CA " +
      quoted(dir / "ca.pem") + " -CAkey " + quoted(dir / "ca.key") + " -CAcreateserial -extfile " +
      quoted(dir / "ext.cnf") + " -out " + quoted(dir / "server.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace

std::string run(const std::string& command) {
  // The deleter closes the pipe on each return; the command's exit status is dropped.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

std::string quoted(const std::filesystem::path& path) {
  // Nothing inside is escaped, so the path must hold no single quote.
  return "'" + path.string() + "'";
}

UpdateServer::UpdateServer(const TempDir& dir, std::size_t limit,
                           const std::optional<std::filesystem::path>& root)
    : dir_(dir) {
  make_ca(dir, "ca");
  make_ca(dir, "other-ca");
  make_server_certificate(dir);
  const std::string command = "exec node '" KV_SOURCE_DIR "/tests/updates/https_server.js' " +
                              quoted(dir / "server.key") + " " + quoted(dir / "server.pem") + " " +
                              std::to_string(limit) + (root ? " " + quoted(*root) : "");
  server_ = popen(command.c_str(), "r");
  EXPECT_NE(server_, nullptr);
  if (server_ != nullptr) {
    // This blocks until the server has printed both numbers, so the port is known once the
    // constructor returns.
    EXPECT_EQ(std::fscanf(server_, "%d %d", &port_, &pid_), 2);
  }
}

UpdateServer::~UpdateServer() {
  // The signal goes first because pclose waits for the child to exit. The guard matters when
  // startup failed: kill with pid 0 would signal the test's own process group.
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (server_) pclose(server_);
}

std::string UpdateServer::url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

std::map<std::string, int> UpdateServer::requests() const {
  std::map<std::string, int> counts;
  const auto text =
      updates::make_https_source(dir_ / "ca.pem")->fetch(url("/__requests"), 65536, {});
  // A failed fetch is turned into a parse-style error, so one check below covers no answer, bad
  // JSON and a non-object.
  const auto value = text ? json::parse(*text) : std::unexpected(std::string("no answer"));
  EXPECT_TRUE(value && value->is_object());
  if (!value || !value->is_object()) return counts;
  for (const auto& member : value->as_object()) {
    counts[member.key] = static_cast<int>(member.value.as_unsigned());
  }
  return counts;
}

}  // namespace kvtest
