// A child process for tests that kill the program at any moment (Linux: fork, pipe, SIGKILL).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kvtest {

// A forked child that runs `body` with the write end of a pipe; `body` never returns. The
// parent keeps the read end; `pid` is -1 when the child could not be made.
struct Child {
  pid_t pid = -1;
  int from_child = -1;
};

inline Child fork_child(const std::function<void(int to_parent)>& body) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    body(ends[1]);
    _exit(1);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

// Ends the child with SIGKILL and waits for it; false when it had ended by itself.
inline bool kill_child(const Child& child) {
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace kvtest
