/*
 * Wraps the Linux socket and descriptor-limit calls, handing a failed socket call back as its
 * errno value. The sockets made here are close-on-exec, so a program started later does not
 * inherit them.
 */
#include "platform/sockets.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::expected<NativeSocket, int> open_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

// On Linux this option lets a bind succeed while old connections of the port linger in TIME_WAIT,
// yet still refuses a port on which another socket listens.
std::expected<void, int> hold_port_alone(NativeSocket socket) {
  int on = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<NativeSocket, int> accept_connection(NativeSocket listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return fd;
    // A signal can interrupt the wait before a connection arrives; only that case goes round
    // again.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

void close_socket(NativeSocket socket) {
  ::close(socket);
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur;
}

}  // namespace platform
