// The program's entry: decides from the command line what this process is and runs it.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace app {

// Gives the process's exit code. The window application never returns: it ends the process
// when the event loop ends.
// `extra_page_scripts` run in the page after the built-in ones (the window tests drive the UI
// with them).
int app_main(const std::vector<std::string>& args,
             std::span<const std::string> extra_page_scripts = {});

}  // namespace app
