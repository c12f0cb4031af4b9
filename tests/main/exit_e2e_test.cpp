// The whole program under a virtual display, printing through a private CUPS scheduler, ended by
// SIGTERM while its labels print: it ends as the tray's "Выйти" does, with every admitted job in
// "jobs.json" itself (the journal folded) and none left in print.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "printing_e2e/cups_harness.h"
#include "state/job_journal.h"
#include "state/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<state::Job> stored_jobs(const fs::path& folder) {
  auto jobs = state::read_stored_jobs(folder);
  if (!jobs || !*jobs) return {};
  return **jobs;
}

TEST(ExitEndToEnd, SigtermWhileLabelsPrintFoldsEveryJobIntoTheFile) {
  if (!fs::exists(kvtest::kCupsd)) GTEST_SKIP() << "cupsd is not installed";
  kvtest::PrivateCups cups;
  ASSERT_TRUE(cups.running());
  kvtest::SocketPrinter printer;
  ASSERT_TRUE(cups.add_queue("labels", printer.port()));

  kvtest::TempDir work;
  const fs::path data = work / "data";
  state::Settings settings;
  settings.printer = "labels";
  settings.profiles.ozon.method = state::PrintMethod::tspl;
  settings.profiles.wb.method = state::PrintMethod::tspl;
  state::normalize_profiles(settings);
  ASSERT_TRUE(state::write_settings_json(data / "settings.json", settings));

  setenv("KAVITEL_SMOKE_SCRIPT", KV_SOURCE_DIR "/tests/main/print_many.js", 1);
  setenv("LOCALAPPDATA", (work / "local").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  std::string program = KV_SMOKE_PROGRAM, data_arg = "--data-dir", folder = data.string(),
              background = "--background";
  char* argv[] = {program.data(), data_arg.data(), folder.data(), background.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);

  const bool printed = printer.next_document().has_value();
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(printed) << "no label reached the printer";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // "jobs.json" alone, its journal left out, holds what the journal replayed onto it gives.
  const std::vector<state::Job> replayed = stored_jobs(data);
  kvtest::TempDir file_only;
  fs::copy_file(data / "jobs.json", file_only / "jobs.json");
  EXPECT_EQ(stored_jobs(file_only.path()), replayed);
  ASSERT_FALSE(replayed.empty());
  std::size_t submitted = 0;
  for (const state::Job& job : replayed) {
    EXPECT_TRUE(job.status == state::JobStatus::submitted || job.status == state::JobStatus::queued)
        << job.request.id << ": " << job.detail;
    submitted += job.status == state::JobStatus::submitted ? 1 : 0;
  }
  EXPECT_GE(submitted, 1u);
}

}  // namespace
