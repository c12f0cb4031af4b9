// A real HTTPS update server on loopback for the update tests: node's `https` with a certificate
// for "localhost" from a test CA made for this run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/testing.h"

namespace kvtest {

// The output of a shell command.
std::string run(const std::string& command);
std::string quoted(const std::filesystem::path& path);

class UpdateServer {
 public:
  // Makes "ca.pem" (the CA of the server's certificate) and "other-ca.pem" (one that signed
  // nothing) in `dir`, then starts the server with its answers of at most `limit` bytes, and
  // the files under `root` at their paths. Fails the test when it cannot.
  UpdateServer(const TempDir& dir, std::size_t limit,
               const std::optional<std::filesystem::path>& root = std::nullopt);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "localhost") const;
  // How often each path was asked for so far.
  std::map<std::string, int> requests() const;

 private:
  const TempDir& dir_;
  FILE* server_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace kvtest
