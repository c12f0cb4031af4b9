#include "platform/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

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

struct Listener {
  unsigned uid = 0;
  unsigned long inode = 0;
};

// The listeners on `port` that take loopback connections, from one table ("/proc/net/tcp" or
// "tcp6", of this network namespace); none when the table cannot be read.
std::optional<std::vector<Listener>> listeners(const char* path, unsigned words,
                                               std::uint16_t port) {
  std::FILE* table = std::fopen(path, "re");
  if (!table) return std::nullopt;
  std::vector<Listener> found;
  char line[512];
  bool header = true;  // the first line names the columns
  while (std::fgets(line, sizeof line, table)) {
    if (std::exchange(header, false)) continue;
    char local[40] = {};
    unsigned local_port = 0, state = 0;
    Listener listener;
    if (std::sscanf(line, " %*u: %39[0-9A-Fa-f]:%X %*s %X %*s %*s %*s %u %*d %lu", local,
                    &local_port, &state, &listener.uid, &listener.inode) != 5) {
      continue;
    }
    std::uint32_t address[4] = {};
    if (state == kListen && local_port == port && std::strlen(local) == 8 * words &&
        read_address(local, words, address) && takes_loopback(address, words)) {
      found.push_back(listener);
    }
  }
  std::fclose(table);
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
  auto v4 = listeners("/proc/net/tcp", 1, port);
  // A system without IPv6 has no table of it.
  auto v6 = listeners("/proc/net/tcp6", 4, port);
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
