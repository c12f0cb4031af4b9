// The whole program under a virtual display, started with "--data-dir" and the Wildberries
// database source on: a cell that the sqlite3 program writes into the base reaches a listening
// printer once, as TSPL through a private CUPS scheduler.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "printing/render.h"
#include "printing/tspl.h"
#include "printing_e2e/cups_harness.h"
#include "state/job_journal.h"
#include "state/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kSqlite3 = "/usr/bin/sqlite3";

// The program with these arguments, in this process's environment; killed with the object.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), KV_SMOKE_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The program's jobs that printed this value.
std::vector<state::Job> jobs_of(const fs::path& data, const std::string& value) {
  auto jobs = state::read_stored_jobs(data);
  std::vector<state::Job> found;
  if (!jobs || !*jobs) return found;
  for (const state::Job& job : **jobs) {
    if (job.request.value == value) found.push_back(job);
  }
  return found;
}

// The TSPL that the one job of this value must have sent.
std::string expected_tspl(const fs::path& data, const std::string& value) {
  const auto jobs = jobs_of(data, value);
  if (jobs.size() != 1) return "jobs of " + value + ": " + std::to_string(jobs.size());
  const state::Job& job = jobs.front();
  auto label = printing::render_label(job.settings, job.request, true);
  if (!label) return label.error();
  return printing::tspl_job_text(job.settings, job.request.copies, *label);
}

// One write by the sqlite3 program, as another process of the Wildberries application makes it,
// without a busy time-out in a rollback-journal base: the watcher's reading must never make its
// commit fail. In WAL mode a connection that opens the base while another one rebuilds the
// base's shared index (whichever connection opened first does) fails at once without one.
void write_base(const std::string& base, const std::string& sql, bool wal) {
  const int status = wal ? kvtest::run_program({kSqlite3, "-cmd", ".timeout 10000", base, sql})
                         : kvtest::run_program({kSqlite3, base, sql});
  ASSERT_EQ(status, 0) << sql;
}

class WbWatchEndToEnd : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Journal, WbWatchEndToEnd, ::testing::Values("DELETE", "WAL"));

// Each cell must arrive before the next one is written: a repeat, or a cell printed that should
// not have been, would come in between.
TEST_P(WbWatchEndToEnd, CellsWrittenByAnotherProgramPrintOnceAsTspl) {
  if (!fs::exists(kvtest::kCupsd)) GTEST_SKIP() << "cupsd is not installed";
  kvtest::PrivateCups cups;
  ASSERT_TRUE(cups.running());
  kvtest::SocketPrinter printer;
  ASSERT_TRUE(cups.add_queue("wb_labels", printer.port()));

  kvtest::TempDir work;
  const fs::path data = work / "data";
  const std::string base = (work / "wb.db").string();
  const bool wal = GetParam() == "WAL";
  const std::string table =
      "PRAGMA journal_mode=" + GetParam() +
      "; CREATE TABLE goods_in_pick_point (item_uid TEXT, cell TEXT, scanned_code TEXT); "
      "INSERT INTO goods_in_pick_point VALUES ('u0', '3', '')";
  write_base(base, table, wal);
  state::Settings settings;
  settings.printer = "wb_labels";
  settings.wb_enabled = true;
  settings.wb_source = state::WbSource::database;
  settings.wb_db = base;
  settings.profiles.wb.method = state::PrintMethod::tspl;
  settings.profiles.ozon.method = state::PrintMethod::tspl;
  state::normalize_profiles(settings);
  ASSERT_TRUE(state::write_settings_json(data / "settings.json", settings));

  setenv("KAVITEL_SMOKE_SCRIPT", KV_SOURCE_DIR "/tests/wb_watch/wb_ready.js", 1);
  setenv("LOCALAPPDATA", (work / "local").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  Program program({"--data-dir", data.string(), "--background"});
  ASSERT_TRUE(program.running());

  const auto watching = printer.next_document();
  ASSERT_TRUE(watching) << "the page never saw the base watched";
  EXPECT_EQ(*watching, expected_tspl(data, "ГОТОВО"));
  const auto prints = [&](const std::string& sql, std::initializer_list<std::string> cells) {
    SCOPED_TRACE(sql);
    write_base(base, sql, wal);
    for (const std::string& cell : cells) {
      const auto document = printer.next_document();
      ASSERT_TRUE(document) << "the printer received nothing for " << cell;
      EXPECT_TRUE(*document == expected_tspl(data, cell)) << "another label came for " << cell;
      const auto jobs = jobs_of(data, cell);
      ASSERT_EQ(jobs.size(), 1u) << cell;
      EXPECT_EQ(jobs[0].request.source, "wb");
    }
  };
  prints("INSERT INTO goods_in_pick_point VALUES ('u1', '245', '2000123456789')", {"245"});
  EXPECT_EQ(jobs_of(data, "245")[0].request.code, "2000123456789");
  prints("INSERT INTO goods_in_pick_point VALUES ('u2', '12-3', '')", {"12-3"});

  // Two rows of one item, then ten commits that assign no cell.
  prints("INSERT INTO goods_in_pick_point VALUES ('u3', '31', ''), ('u3', '32', '')", {"31", "32"});
  for (int i = 0; i < 10; ++i) {
    write_base(base,
               "INSERT INTO goods_in_pick_point VALUES ('n" + std::to_string(i) + "', '0', '')",
               wal);
  }
  // A cell that can never be printed is passed over.
  prints("INSERT INTO goods_in_pick_point VALUES ('u4', '" + std::string(40, '7') + "', '')", {});
  prints("INSERT INTO goods_in_pick_point VALUES ('u5', '33', '')", {"33"});

  // A new file moved over the base, with the cells it carries over; then a cell assigned in it
  // at once. A WAL base's "-wal" and "-shm" go with it: the watcher's connection keeps SQLite
  // from removing them, and the new file would be read through the old file's log.
  const std::string next = (work / "next.db").string();
  write_base(next, table + ", ('u1', '245', '')", wal);
  fs::rename(next, base);
  for (const char* companion : {"-wal", "-shm"}) fs::remove(base + companion);
  prints("INSERT INTO goods_in_pick_point VALUES ('u7', '42', '')", {"42"});
  EXPECT_TRUE(jobs_of(data, "3").empty());
}

}  // namespace
