#include "platform/sockets.h"

#include <winsock2.h>

namespace platform {
namespace {

// Winsock counts its users; the program's first socket starts it and it stays up.
bool start_winsock() {
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result == 0;
}

}  // namespace

std::expected<NativeSocket, int> open_tcp_socket() {
  if (!start_winsock()) return std::unexpected(WSANOTINITIALISED);
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(WSAGetLastError());
  return s;
}

std::expected<void, int> hold_port_alone(NativeSocket socket) {
  BOOL on = TRUE;
  if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    return std::unexpected(WSAGetLastError());
  }
  return {};
}

std::expected<NativeSocket, int> accept_connection(NativeSocket listener) {
  SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::unexpected(WSAGetLastError());
  u_long non_blocking = 1;
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) ||
      ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    int code = WSAGetLastError();
    closesocket(s);
    return std::unexpected(code);
  }
  return s;
}

void close_socket(NativeSocket socket) {
  closesocket(socket);
}

// Windows sets no limit of open handles for a process to raise.
void raise_open_file_limit() {}

// Winsock has no per-process limit of sockets; Asio's select() on this platform grows its sets
// as needed, at a cost that grows with them.
std::size_t open_file_limit() {
  return 4096;
}

}  // namespace platform
