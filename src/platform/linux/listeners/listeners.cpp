#include "platform/listeners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// 127.0.0.1 or every address; IPv6: 127.0.0.1 mapped, or every address unless the socket takes
// IPv6 alone, the only ones of that family that may take IPv4 connections.
bool takes_loopback(const inet_diag_msg& socket, bool v6_only) {
  if (socket.idiag_family == AF_INET) {
    return socket.id.idiag_src[0] == htonl(INADDR_LOOPBACK) ||
           socket.id.idiag_src[0] == htonl(INADDR_ANY);
  }
  in6_addr address{};
  std::memcpy(&address, socket.id.idiag_src, sizeof address);
  if (IN6_IS_ADDR_UNSPECIFIED(&address)) return !v6_only;
  return IN6_IS_ADDR_V4MAPPED(&address) && socket.id.idiag_src[3] == htonl(INADDR_LOOPBACK);
}

// Whether the kernel marked the socket as taking IPv6 alone (an attribute after the message).
bool v6_only(const nlmsghdr& header) {
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(&header));
  int left = static_cast<int>(NLMSG_PAYLOAD(&header, sizeof *message));
  for (const auto* attribute = reinterpret_cast<const rtattr*>(message + 1);
       RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
      return *static_cast<const unsigned char*>(RTA_DATA(attribute)) != 0;
    }
  }
  return false;
}

struct Listener {
  unsigned uid = 0;
  unsigned long inode = 0;
};

// The listeners of one family on `port` that could take a connection to 127.0.0.1, of this
// network namespace, whoever owns them, as the kernel's socket diagnostics list them (the tables
// in /proc do not tell an IPv6 socket that takes IPv6 alone); none when they cannot be listed.
std::optional<std::vector<Listener>> listeners(unsigned char family, std::uint16_t port) {
  const int diagnostics = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diagnostics < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = family;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << TCP_LISTEN;
  std::optional<std::vector<Listener>> found;
  if (::send(diagnostics, &ask, sizeof ask, 0) == ssize_t(sizeof ask)) {
    found = std::vector<Listener>();
    alignas(nlmsghdr) char answer[32768];
    for (bool done = false; !done && found;) {
      ssize_t size = ::recv(diagnostics, answer, sizeof answer, 0);
      if (size <= 0) found.reset();
      int left = static_cast<int>(std::max<ssize_t>(size, 0));
      for (auto* header = reinterpret_cast<nlmsghdr*>(answer); found && NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_DONE) done = true;
        if (header->nlmsg_type == NLMSG_ERROR) found.reset();
        if (done || !found || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        const auto& socket = *static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (ntohs(socket.id.idiag_sport) == port && takes_loopback(socket, v6_only(*header))) {
          found->push_back({socket.idiag_uid, socket.idiag_inode});
        }
      }
    }
  }
  ::close(diagnostics);
  return found;
}

// The program file a process runs; a file replaced since it started reads as its old path.
std::string program_of(const fs::path& process) {
  std::error_code error;
  std::string path = fs::read_symlink(process / "exe", error).string();
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  return error ? std::string() : path;
}

// Whether a process running `program` holds the socket `inode`. Only this user's processes
// show their descriptors, and only those running the same file are looked into.
bool held_by(unsigned long inode, const std::string& program) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (program_of(process->path()) != program) continue;
    std::error_code listing;
    for (fs::directory_iterator fd(process->path() / "fd", listing); !listing && fd != end;
         fd.increment(listing)) {
      std::error_code ignored;
      if (fs::read_symlink(fd->path(), ignored).string() == target) return true;
    }
  }
  return false;
}

}  // namespace

bool port_held_by_this_program(std::uint16_t port) {
  auto v4 = listeners(AF_INET, port);
  // A system without IPv6 lists no socket of it.
  auto v6 = listeners(AF_INET6, port);
  if (!v4) return false;
  if (v6) v4->insert(v4->end(), v6->begin(), v6->end());
  const std::string program = program_of("/proc/self");
  if (v4->empty() || program.empty()) return false;
  for (const Listener& listener : *v4) {
    if (listener.uid != ::geteuid() || !held_by(listener.inode, program)) return false;
  }
  return true;
}

}  // namespace platform
