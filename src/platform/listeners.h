// Who listens on a TCP port of this machine, as the system's own tables tell.
#pragma once

#include <cstdint>

namespace platform {

// True when something listens for connections to 127.0.0.1 at `port` and every socket that
// could take such a connection (bound to 127.0.0.1 or to every address, IPv4, or IPv6 unless it
// takes IPv6 alone) belongs
// to a process of this user that runs this very program file. False when none listens, when one
// is another user's or another program's, or when the tables cannot be read: the caller then
// sends nothing there.
bool port_held_by_this_program(std::uint16_t port);

}  // namespace platform
