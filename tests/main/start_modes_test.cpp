// The real program started as a subprocess in the modes that need no display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
  std::string stdout_text;
};

// Runs kavitel with exactly these arguments and environment in `dir`, its standard output and
// error in files.
Outcome run_kavitel(const kvtest::TempDir& dir, std::vector<std::string> args,
                    std::vector<std::string> env) {
  auto program = fs::path(KV_BINARY_DIR) / "src/main/kavitel";
  auto err = dir / "stderr.txt", out = dir / "stdout.txt";
  args.insert(args.begin(), program.string());
  pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir.path().c_str());
    std::FILE* file = std::fopen(err.c_str(), "w");
    ::dup2(::fileno(file), 2);
    ::dup2(::fileno(std::fopen(out.c_str(), "w")), 1);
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
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::read_file(err),
          kvtest::read_file(out)};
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

TEST(StartModes, WindowProbeWritesTheReadingAndNothingElse) {
  const std::string missing =
      kvtest::read_file(kvtest::fixtures_dir() / "wb_uia" / "probe_ok_missing.txt");
  struct Case {
    std::vector<std::string> args;
    std::string file;  // where the reading is expected, "" for nowhere
  };
  const Case cases[] = {
      {{"--wb-probe"}, ""},
      {{"--background", "--wb-probe", "out.json"}, "out.json"},
      {{"--data-dir", "d", "--wb-probe", "old.json"}, "old.json"},
      {{"--wb-probe", "--data-dir", "d"}, "--data-dir"},
      {{"--wb-probe", "no/such/folder.json"}, ""},
      {{"--wb-probe", "."}, ""},
  };
  for (const auto& c : cases) {
    kvtest::TempDir dir;
    kvtest::write_file(dir / "old.json", std::string(10'000, 'x'));
    // No display, no data folder variable: the probe needs neither.
    auto outcome = run_kavitel(dir, c.args, {});
    EXPECT_EQ(outcome.exit_code, 0) << c.args.back();
    EXPECT_EQ(outcome.stderr_text, "") << c.args.back();
    EXPECT_EQ(outcome.stdout_text, "") << c.args.back();
    EXPECT_FALSE(fs::exists(dir / "d")) << c.args.back();
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      files.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = {"old.json", "stderr.txt", "stdout.txt"};
    if (!c.file.empty()) expected.insert(c.file);
    EXPECT_EQ(files, expected) << c.args.back();
    if (!c.file.empty()) {
      EXPECT_EQ(kvtest::read_file(dir / c.file), missing) << c.args.back();
    }
  }
}

// A probe never deletes what it was pointed at: a target that is no regular file is left alone
// (a pipe without a reader would hold the write for ever), a read-only file stays.
TEST(StartModes, WindowProbeLeavesWhatItCannotWriteInPlace) {
  kvtest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null link");
  fs::create_symlink(dir / "pipe", dir / "pipe link");
  fs::create_directory(dir / "folder");
  kvtest::write_file(dir / "read-only.json", "kept");
  fs::permissions(dir / "read-only.json", fs::perms::owner_read);
  for (const char* target : {"pipe", "null link", "pipe link", "folder", "read-only.json"}) {
    SCOPED_TRACE(target);
    const auto before = fs::symlink_status(dir / target).type();
    auto outcome = run_kavitel(dir, {"--wb-probe", target}, {});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_EQ(fs::symlink_status(dir / target).type(), before);
  }
  EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

}  // namespace
