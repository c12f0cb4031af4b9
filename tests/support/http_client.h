// A small HTTP client for the bridge's tests and benchmark: raw request text out, one parsed
// answer back, over loopback only. Boost stays in http_client.cpp, compiled once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvtest {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

struct Reply {
  int status = 0;
  Headers headers;  // in the order sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// The request's text; Content-Length is added for a body unless `headers` hold framing.
std::string request_text(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body = {});

// One connection to 127.0.0.1; requests on it are answered in turn.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send_raw(std::string_view bytes);

  // Reads one answer; none when the server closed the connection instead.
  std::optional<Reply> receive(bool head_request = false);

  std::optional<Reply> exchange(std::string_view bytes, bool head_request = false) {
    send_raw(bytes);
    return receive(head_request);
  }

  // True when the server has closed its side: reading ends without data.
  bool closed_by_server();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace kvtest
