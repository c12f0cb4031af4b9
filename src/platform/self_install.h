// Replacing the running program with a new build of itself.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Shell;

// Why a package that is no program for this machine is not installed.
inline constexpr std::string_view kNotAProgramHere =
    "Загруженное обновление не является программой для этого компьютера.";

class SelfInstaller {
 public:
  virtual ~SelfInstaller() = default;

  // Whether this program can replace itself: an install of the user's own, in a folder the user
  // can write. A system-wide install is updated by the system's package manager instead.
  virtual bool can_replace_self() = 0;

  // Puts `package`, the new program already verified as `version`, in place of this program and
  // starts it with this process's arguments, this process ending; on success this never
  // returns. It returns only when that could not be done, with the reason: the system's
  // description of a failed call, or a sentence (`kNotAProgramHere`, a program the system's
  // installer updates): the old program is then in place and this one runs on. At
  // every moment the program's name holds a program that runs, the old or the new one.
  virtual std::expected<void, std::string> install(std::string_view package,
                                                   std::string_view version) = 0;
};

// The installer of this process's own program. The shell gives up the single-instance name just
// before the new program starts, and takes it back should it not start.
std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell);

// Called at the start of the window application, before anything else, with the version this
// program reports. When an install started this program as another version than it reports,
// the old program is put back and started in its place with the version it refused (this call
// then does not return), and, started so, removes the refused program's file; on Windows a new
// program that reports its version takes the program's name here and starts again under it. Answers
// the version that an install refused in this run of the program, which is then not installed
// again; nothing when none was.
std::optional<std::string> settle_self_install(std::string_view own_version);

}  // namespace platform
