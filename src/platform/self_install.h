// Replacing the running program with a new build of itself.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

class Shell;

class SelfInstaller {
 public:
  virtual ~SelfInstaller() = default;

  // Whether this program can replace itself: an install of the user's own, in a folder the user
  // can write. A system-wide install is updated by the system's package manager instead.
  virtual bool can_replace_self() = 0;

  // Puts `package`, the new program already verified, in place of this program and starts it
  // with this process's arguments, this process ending; on success this never returns. It
  // returns only when that could not be done: the old program is then in place and this one
  // runs on.
  virtual void install(std::string_view package) = 0;
};

// The installer of this process's own program. The shell gives up the single-instance name just
// before the new program starts, and takes it back should it not start.
std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell);

}  // namespace platform
