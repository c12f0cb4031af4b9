// The program's entry: decides from the command line what this process is and runs it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech.h"

namespace app {

// What the test builds of the program add or put in place of the system's own; the shipped
// program takes all of it from its build.
struct TestHooks {
  std::vector<std::string> page_scripts;     // run in the page after the built-in ones
  std::shared_ptr<platform::Speech> speech;  // none: the system's voice
  // The update server, its key and the CA that its certificate comes from, in place of the build
  // settings and the system's CA store.
  struct UpdateServer {
    std::string base_url;
    std::string public_key;
    std::filesystem::path ca_file;
  };
  std::optional<UpdateServer> update_server;
  std::string version;  // reported and compared with updates in place of the built one
};

// Gives the process's exit code. The window application never returns: it ends the process
// when the event loop ends.
int app_main(const std::vector<std::string>& args, const TestHooks& hooks = {});

}  // namespace app
