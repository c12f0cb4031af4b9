// The program's entry: decides from the command line what this process is and runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/speech.h"

namespace app {

// What the test builds of the program add or put in place of the system's own.
struct TestHooks {
  std::vector<std::string> page_scripts;     // run in the page after the built-in ones
  std::shared_ptr<platform::Speech> speech;  // none: the system's voice
};

// Gives the process's exit code. The window application never returns: it ends the process
// when the event loop ends.
int app_main(const std::vector<std::string>& args, const TestHooks& hooks = {});

}  // namespace app
