#include "support/killed_child.h"

#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kvtest {

std::vector<std::string> lines_until_killed(std::size_t reports,
                                            const std::function<void(int out)>& work) {
  std::vector<std::string> lines;
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return lines;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    work(ends[1]);
    _exit(1);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    ADD_FAILURE() << "no child";
    return lines;
  }
  FILE* from_child = fdopen(ends[0], "r");
  char line[256];
  auto next = [&] {
    if (!std::fgets(line, sizeof line, from_child)) return false;
    lines.emplace_back(line, std::string_view(line).size() - 1);
    return true;
  };
  while (lines.size() < reports && next()) {
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (next()) {
  }
  std::fclose(from_child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
  return lines;
}

}  // namespace kvtest
#endif
