// HTTP requests: the native host's call to the bridge on the loopback address and the update
// downloads. libcurl on Linux; WinHTTP on Windows, with the system's TLS and proxy settings.
//
// A request is one exchange, never redirected: a 3xx answer is returned as it is. TLS
// certificates and host names are always verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class HttpScheme { http, https };

// Called after every received piece of the body with its length and the total the answer
// announced, when it announced one.
using HttpProgress = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given (name, value); the client adds only what the protocol needs (Host,
  // Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when the method is not GET
  // For the whole exchange, connection and body included.
  std::chrono::milliseconds timeout{30'000};
  // When set, the exchange also ends once no byte has arrived for this long: a long download
  // on a slow line goes on as long as it moves.
  std::optional<std::chrono::seconds> stall_timeout;
  // The only scheme the address may have; any other is refused before anything is sent.
  HttpScheme scheme = HttpScheme::https;
  // Straight to the server whatever proxy the system or the environment names.
  bool direct = false;
  // A body announced or arriving longer than this is cut off at once.
  std::size_t body_limit = 0;
  HttpProgress progress;
  // Tests only: the CA certificate (PEM) that replaces the system's trusted roots.
  std::optional<std::filesystem::path> test_ca;
};

enum class HttpOutcome {
  no_answer,   // no head arrived: refused address, connection, TLS or time-out
  incomplete,  // the head arrived, the body could not be read whole
  too_large,   // the body was announced or arrived longer than the limit
  complete,    // head and whole body
};

struct HttpAnswer {
  HttpOutcome outcome = HttpOutcome::no_answer;
  int status = 0;    // when a head arrived
  std::string body;  // whole only when complete
};

HttpAnswer http_send(const HttpRequest& request);

}  // namespace platform
