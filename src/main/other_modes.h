// The two start modes that serve without the window application and end the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace app {

// The browsers' native messaging host for the extension whose origin is `origin`. Gives the
// process's exit code.
int run_native_host(const std::string& origin);

// One reading of the Wildberries window, written to the file named after "--wb-probe" (at
// `position` in `args`) when one is named. Prints nothing; gives the exit code 0.
int run_wb_probe(const std::vector<std::string>& args, std::size_t position);

}  // namespace app
