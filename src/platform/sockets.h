// Sockets the program serves on, and how many it may hold open.
//
// Every socket is made not inheritable when it is created: the programs started later (WebKit's
// helper processes among them) must not keep a listening port or a client's connection open
// after the program has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

namespace platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // a SOCKET
#else
using NativeSocket = int;
#endif

// A new IPv4 TCP socket. Failure: the system's error code.
std::expected<NativeSocket, int> open_tcp_socket();

// Makes a new socket, before its bind, hold its port alone. Here SO_REUSEADDR: a restarted
// program binds past connections still closing, and a second listener is still refused. Windows:
// SO_EXCLUSIVEADDRUSE, since SO_REUSEADDR there would let another socket take the port over.
// Failure: the system's error code.
std::expected<void, int> hold_port_alone(NativeSocket socket);

// Takes one waiting connection from a listening socket; the new socket does not block.
// Failure: the system's error code (the would-block code when no connection waits).
std::expected<NativeSocket, int> accept_connection(NativeSocket listener);

// Closes a socket that nothing else owns yet.
void close_socket(NativeSocket socket);

// Lets the process hold as many open descriptors as the system allows it, so that many
// connections do not starve everything else of files and sockets.
void raise_open_file_limit();

// How many descriptors (files and sockets) the process may hold open now. Windows sets no such
// limit: there it is the number of sockets a server there is meant to hold at most.
std::size_t open_file_limit();

}  // namespace platform
