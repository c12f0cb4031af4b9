// Starting other programs: browsers, the file manager, links.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Starts `program` with exactly one argument, directly and never through a command
  // interpreter, and does not wait for it. A program named without a folder is looked up on the
  // search path. Only a failure to create the process is a failure: the system's description.
  virtual std::expected<void, std::string> start(const std::filesystem::path& program,
                                                 const std::string& argument) = 0;

  // Starts `program` with one argument, not waited for, in a session of its own, with standard
  // input, output and error connected to nothing and no other file of this process (Windows:
  // CREATE_NO_WINDOW, standard handles to nothing): a caller whose pipes a browser watches
  // must not leave them open in a program that runs on. Failure: the system's description.
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                          const std::string& argument) = 0;

  // Shows a folder in the file manager (Explorer on Windows).
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;

  // Opens an address with the program the desktop opens such links with.
  virtual std::expected<void, std::string> open_link(const std::string& address) = 0;
};

std::unique_ptr<Launcher> system_launcher();

}  // namespace platform
