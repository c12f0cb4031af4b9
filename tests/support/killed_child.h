// A child process killed with SIGKILL while it works, for checks that every change it
// acknowledged survives the kill.
#pragma once

#ifndef _WIN32
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// Forks a child that runs `work(out)`, which never returns and writes one line on the descriptor
// `out` for each change it has made durable. The child is killed once `reports` lines have come,
// so at varying steps of a write; gives every line it wrote (without its line end), those that
// came before the kill took effect included. A child that ends by itself fails the test.
std::vector<std::string> lines_until_killed(std::size_t reports,
                                            const std::function<void(int out)>& work);

}  // namespace kvtest
#endif
