#include "platform/listeners.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/process_user.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

// The table of listening TCP sockets of one family, each with its owning process.
std::vector<unsigned char> listener_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int tries = 0; tries < 4; ++tries) {
    table.resize(size);
    DWORD result =
        GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

// A file's identity (volume and index), which no spelling of its path changes.
using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;

std::optional<FileIdentity> identity_of(const std::wstring& path) {
  win32::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// This user and this program file: what a listener's process must be.
struct Program {
  std::wstring user;
  FileIdentity file;
};

bool runs(DWORD pid, const Program& program) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process || win32::process_user_sid(process.get()) != program.user) return false;
  std::wstring file(32768, L'\0');
  DWORD size = static_cast<DWORD>(file.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, file.data(), &size)) return false;
  file.resize(size);
  return identity_of(file) == program.file;
}

// Every listener's process, for the listeners that may take a connection to 127.0.0.1 at the
// port: none, all this program's, or one another's (or a process that cannot be asked).
enum class Found { none, own, foreign };

void note(Found& found, DWORD pid, const Program& program) {
  if (found == Found::foreign) return;
  found = runs(pid, program) ? Found::own : Found::foreign;
}

}  // namespace

bool port_held_by_this_program(std::uint16_t port) {
  auto path = win32::running_executable();
  auto file = path ? identity_of(path->wstring()) : std::nullopt;
  const std::wstring user = win32::process_user_sid(GetCurrentProcess());
  if (user.empty() || !file) return false;
  const Program program{user, *file};
  // Only the IPv4 table: a socket on [::] takes IPv6 alone unless made dual-mode, and a
  // dual-mode socket opens an IPv4 endpoint of its own, listed there.
  const auto v4 = listener_table(AF_INET);
  if (v4.empty()) return false;
  Found found = Found::none;
  const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows4->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)) {
      continue;
    }
    note(found, row.dwOwningPid, program);
  }
  return found == Found::own;
}

}  // namespace platform
