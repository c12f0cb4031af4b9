// Details of the XDG autostart entry, for tests.
#pragma once

#include <string>

namespace platform {

// The Exec value that starts `executable` with "--background", quoted by the Desktop Entry rules.
std::string autostart_exec_value(const std::string& executable);

}  // namespace platform
