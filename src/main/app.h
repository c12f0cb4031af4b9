// The program's entry: decides from the command line what this process is and runs it.
#pragma once

#include <string>
#include <vector>

namespace app {

// Gives the process's exit code. The window application never returns: it ends the process
// when the event loop ends.
int app_main(const std::vector<std::string>& args);

}  // namespace app
