// Starting the program at logon, hidden in the tray ("--background").
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Registers the running executable to start at logon with "--background", replacing any
  // earlier registration of the program. Failure: the system's error text.
  virtual std::expected<void, std::string> set_autostart() = 0;
};

// The operating system's registration (the Run value on Windows, an XDG autostart entry here).
std::unique_ptr<Autostart> system_autostart();

}  // namespace platform
