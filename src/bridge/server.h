// The bridge's HTTP server on the loopback address. One thread serves: it waits on every open
// connection at once and answers complete requests one at a time, so a client that sends
// nothing holds up no other client, and a flood of connections cannot crowd out a paired one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "bridge/router.h"

namespace bridge {

// How long and how many connections are kept.
struct Limits {
  // Waiting for a request's head, a kept-alive connection's next one included; then it closes.
  std::chrono::milliseconds idle = std::chrono::seconds(2);
  // A body that stops arriving is answered as unreadable; an answer not taken ends the
  // connection.
  std::chrono::milliseconds read = std::chrono::seconds(2);
  // Open connections at most; 0: as many as the descriptor limit leaves room for (see
  // `connections_allowed`). Past it, an unpaired connection gives way.
  std::size_t connections = 0;
};

// How many connections fit beside the program's files within `descriptors`, the descriptor
// limit: all but a reserve, and no more than the memory of a flood should hold.
std::size_t connections_allowed(std::size_t descriptors);

class Server {
 public:
  // Binds 127.0.0.1 at `context.port` (0: a free port, then written back into the context).
  // Failure: the line for the window's error line.
  static std::expected<std::unique_ptr<Server>, std::string> open(Context context,
                                                                  Limits limits = {});
  ~Server();

  std::uint16_t port() const;
  // Serves until `stop` (success) or until the listening socket fails (the system's text).
  std::expected<void, std::string> run();
  // May be called from any thread.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bridge thread: serves 127.0.0.1:27391 for as long as it can, or until `stop`. When it
// cannot bind (another program holds the port, or an ended one's socket lingers), it says so on
// the window's error line, since labels from the extension stop arriving, and tries again every
// `retry`; once bound it takes its own line off. A listener that fails later ends the thread,
// with its own line.
void bridge_server(Context context, std::stop_token stop = {},
                   std::chrono::milliseconds retry = std::chrono::seconds(3));

}  // namespace bridge
