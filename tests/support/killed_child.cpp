/*
 * Collects the lines a forked child writes to a pipe until SIGKILL ends it. lines_until_killed
 * reads the wanted number, kills the child, then drains what the pipe still holds.
 */
#include "support/killed_child.h"

#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kvtest {

Child fork_child(const std::function<void(int to_parent)>& body) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    body(ends[1]);
    _exit(1);
  }
  // While the parent held this write end, the drain after the kill would never see end of file.
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

bool kill_child(const Child& child) {
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A child that had already exited stays a zombie until waitpid, so its status shows an exit, not
  // SIGKILL.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> lines_until_killed(std::size_t reports,
                                            const std::function<void(int out)>& work) {
  std::vector<std::string> lines;
  const Child child = fork_child(work);
  if (child.pid < 0) {
    ADD_FAILURE() << "no child";
    return lines;
  }
  FILE* from_child = fdopen(child.from_child, "r");
  char line[256];
  auto next = [&] {
    if (!std::fgets(line, sizeof line, from_child)) return false;
    lines.emplace_back(line, std::string_view(line).size() - 1);
    return true;
  };
  while (lines.size() < reports && next()) {
  }
  const bool killed = kill_child(child);
  while (next()) {
  }
  std::fclose(from_child);
  EXPECT_TRUE(killed) << "the child ended by itself";
  return lines;
}

}  // namespace kvtest
#endif
