// The real program started as a subprocess in the modes that need no display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs kavitel with exactly these arguments and environment, its standard error in a file.
Outcome run_kavitel(const kvtest::TempDir& dir, std::vector<std::string> args,
                    std::vector<std::string> env) {
  auto program = fs::path(KV_BINARY_DIR) / "src/main/kavitel";
  auto err = dir / "stderr.txt";
  args.insert(args.begin(), program.string());
  pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir.path().c_str());
    std::FILE* file = std::fopen(err.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::read_file(err)};
}

TEST(StartModes, RefusalsAndModesWithoutAWindow) {
  struct Case {
    std::vector<std::string> args;
    bool with_local_app_data;
    int exit_code;
    std::string stderr_text;
  };
  const Case cases[] = {
      {{"--background", "--data-dir"}, true, 101, "--data-dir needs a folder\n"},
      {{}, false, 101, "LOCALAPPDATA is required\n"},
      // The native host: refuses another extension on its output, before anything else.
      {{"chrome-extension://cccccccccccccccccccccccccccccccc/", "--data-dir", "d"}, true, 0, ""},
      {{"--data-dir", "d", "--wb-probe", "out.json"},
       true,
       1,
       "Проверка окна Wildberries пока недоступна в этой сборке.\n"},
  };
  for (const auto& c : cases) {
    kvtest::TempDir dir;
    std::vector<std::string> env;
    if (c.with_local_app_data) env.push_back("LOCALAPPDATA=" + (dir / "local").string());
    auto outcome = run_kavitel(dir, c.args, env);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.stderr_text;
    EXPECT_EQ(outcome.stderr_text, c.stderr_text);
    EXPECT_FALSE(fs::exists(dir / "local")) << c.stderr_text;
    EXPECT_FALSE(fs::exists(dir / "d")) << c.stderr_text;
  }
}

}  // namespace
