// The program's command line as the program reads it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The process's arguments as UTF-8, the program path first. On Linux `argv` as it is; on
// Windows the command line as the system keeps it (UTF-16), split as `CommandLineToArgvW`
// does: `argv` there has passed through the ANSI code page and lost every character outside
// it. A lone surrogate becomes U+FFFD.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
