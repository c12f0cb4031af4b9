#include "platform/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr unsigned kListen = 0x0A;  // TCP_LISTEN in the tables' "st" column

// The kernel writes each address as the 32-bit words of its network-order bytes in this
// machine's order, each "%08X".
bool read_address(const char* hex, unsigned words, std::uint32_t* into) {
  for (unsigned i = 0; i < words; ++i) {
    char word[9] = {};
    std::memcpy(word, hex + 8 * i, 8);
    unsigned value = 0;
    if (std::sscanf(word, "%8X", &value) != 1) return false;
    into[i] = value;
  }
  return true;
}

// 127.0.0.1 or every address; IPv6: every address or 127.0.0.1 mapped, both of which may take
// IPv4 connections.
bool takes_loopback(const std::uint32_t* words, unsigned count) {
  if (count == 1) return words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY);
  in6_addr address{};
  std::memcpy(&address, words, sizeof address);
  if (IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
  return IN6_IS_ADDR_V4MAPPED(&address) && words[3] == htonl(INADDR_LOOPBACK);
}

enum class Found { none, own, foreign };

// One table ("/proc/net/tcp" or "tcp6" of this network namespace): whether a listener on
// `port` that takes loopback connections is there, and whether all are this user's.
Found scan(const char* path, unsigned words, std::uint16_t port, bool& unreadable) {
  std::FILE* table = std::fopen(path, "re");
  if (!table) {
    unreadable = true;
    return Found::none;
  }
  Found found = Found::none;
  char line[512];
  bool header = true;  // the first line names the columns
  while (std::fgets(line, sizeof line, table)) {
    if (std::exchange(header, false)) continue;
    char local[40] = {};
    unsigned local_port = 0, state = 0, uid = 0;
    if (std::sscanf(line, " %*u: %39[0-9A-Fa-f]:%X %*s %X %*s %*s %*s %u", local, &local_port,
                    &state, &uid) != 4) {
      continue;
    }
    std::uint32_t address[4] = {};
    if (state != kListen || local_port != port || std::strlen(local) != 8 * words ||
        !read_address(local, words, address) || !takes_loopback(address, words)) {
      continue;
    }
    if (uid != ::geteuid()) {
      found = Found::foreign;
      break;
    }
    found = Found::own;
  }
  std::fclose(table);
  return found;
}

}  // namespace

bool port_held_by_own_user(std::uint16_t port) {
  bool unreadable = false;
  Found v4 = scan("/proc/net/tcp", 1, port, unreadable);
  // A system without IPv6 has no table of it.
  bool ignored = false;
  Found v6 = scan("/proc/net/tcp6", 4, port, ignored);
  if (unreadable || v4 == Found::foreign || v6 == Found::foreign) return false;
  return v4 == Found::own || v6 == Found::own;
}

}  // namespace platform
