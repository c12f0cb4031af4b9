// A child process killed with SIGKILL while it works, for checks that every change it
// acknowledged survives the kill.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// A forked child that runs `body` with the write end of a pipe; `body` never returns. The
// parent keeps the read end; `pid` is -1 when the child could not be made.
struct Child {
  pid_t pid = -1;
  int from_child = -1;
};
Child fork_child(const std::function<void(int to_parent)>& body);

// Ends the child with SIGKILL and waits for it; false when it had ended by itself.
bool kill_child(const Child& child);

// Forks a child that runs `work(out)`, which never returns and writes one line on the descriptor
// `out` for each change it has made durable. The child is killed once `reports` lines have come,
// so at varying steps of a write; gives every line it wrote (without its line end), those that
// came before the kill took effect included. A child that ends by itself fails the test.
std::vector<std::string> lines_until_killed(std::size_t reports,
                                            const std::function<void(int out)>& work);

}  // namespace kvtest
#endif
