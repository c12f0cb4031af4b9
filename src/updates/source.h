// Where updates come from: one HTTPS request per manifest or package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace updates {

enum class FetchError { failed, too_large };

// Called after every received piece with its length and the announced total, when there is one.
using Progress = platform::HttpProgress;

class Source {
 public:
  virtual ~Source() = default;
  // The body of a 200 answer. A body that is announced or arrives longer than `limit` bytes is
  // cut off at once (`too_large`); any other failure, other status or redirect is `failed`.
  virtual std::expected<std::string, FetchError> fetch(const std::string& url, std::size_t limit,
                                                       const Progress& progress) = 0;
};

// HTTPS only, no redirects, certificate and host name verified against the system's CA store.
// A request ends when nothing arrives for 30 s, and after an hour in any case. `test_ca` replaces
// the store; only tests set it.
std::unique_ptr<Source> make_https_source(std::optional<std::filesystem::path> test_ca = {});

}  // namespace updates
