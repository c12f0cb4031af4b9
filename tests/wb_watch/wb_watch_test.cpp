// The Wildberries database watcher driven cycle by cycle over a real shared state and real
// SQLite files that the test writes through a connection of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "support/testing.h"
#include "wb_watch/wb_watch.h"

namespace {

using std::chrono::milliseconds;
using Printed = std::vector<std::pair<std::string, std::string>>;  // value, code

const std::string kReady = "Включена · ожидаем новые ячейки WB";
const std::string kPaused = "Включена · общая автопечать на паузе";

// The Wildberries application's side: a read-write connection that stays open.
class Writer {
 public:
  Writer(const std::string& path, const std::string& journal_mode) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    exec("PRAGMA journal_mode=" + journal_mode);
    exec("CREATE TABLE goods_in_pick_point (item_uid TEXT, cell, scanned_code TEXT)");
  }
  ~Writer() { sqlite3_close(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

// One write through a connection of its own, as another process of the application makes it.
void write_base(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A base's path as the settings hold it, below a Cyrillic user folder as on an operator's
// computer (SQLite takes UTF-8 paths on every system).
std::string base_path(const kvtest::TempDir& bases, const std::string& name) {
  const auto folder = bases.path() / platform::path_from_utf8("Иван");
  std::filesystem::create_directories(folder);
  return platform::utf8_of(folder / platform::path_from_utf8(name));
}

// A state in `data` that prints Wildberries labels from the base at `path`.
std::shared_ptr<state::AppState> watching_state(const kvtest::TempDir& data,
                                                const std::string& path) {
  auto state = state::load_app_state(data.path(), true).value();
  std::lock_guard lock(state->main_lock);
  auto& s = state->shared.settings;
  s.printer = "Label", s.wb_enabled = true, s.wb_source = state::WbSource::database, s.wb_db = path;
  state::normalize_profiles(s);
  return state;
}

class WbWatcherTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    state_ = watching_state(data_, path("wb.db"));
    watcher_.emplace(*state_);
  }

  std::string path(const std::string& name) const { return base_path(bases_, name); }
  std::unique_ptr<Writer> make_base(const std::string& name) {
    return std::make_unique<Writer>(path(name), GetParam());
  }

  void change_settings(const std::function<void(state::Settings&)>& change) {
    std::lock_guard lock(state_->main_lock);
    change(state_->shared.settings);
    state::normalize_profiles(state_->shared.settings);
  }
  std::string status() {
    std::lock_guard lock(state_->main_lock);
    return state_->shared.wb_status;
  }
  void set_status(std::string text) {
    std::lock_guard lock(state_->main_lock);
    state_->shared.wb_status = std::move(text);
  }
  milliseconds cycle() { return watcher_->run_cycle(); }
  // Dates the jobs a minute back: a request repeating one of them is no longer taken for an
  // automatic repeat of it, and would make a new job.
  void age_jobs() {
    std::lock_guard lock(state_->main_lock);
    for (state::Job& job : state_->shared.jobs) job.created_at -= 60;
  }

  // The jobs made since the last call.
  Printed printed() {
    std::lock_guard lock(state_->main_lock);
    Printed made;
    for (; reported_ < state_->shared.jobs.size(); ++reported_) {
      const state::Job& job = state_->shared.jobs[reported_];
      EXPECT_EQ(job.request.source, "wb");
      EXPECT_EQ(job.request.copies, 1u);
      EXPECT_EQ(job.status, state::JobStatus::queued);
      made.emplace_back(job.request.value, job.request.code);
    }
    return made;
  }

  kvtest::TempDir data_;
  kvtest::TempDir bases_;
  std::shared_ptr<state::AppState> state_;
  std::optional<wb_watch::WbWatcher> watcher_;
  std::size_t reported_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Journal, WbWatcherTest, ::testing::Values("DELETE", "WAL"));

TEST_P(WbWatcherTest, PrintsEachNewOrChangedCellOnce) {
  auto base = make_base("wb.db");
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', 'c1'), ('u0', 9, NULL)");
  struct Step {
    const char* name;
    std::string sql;
    Printed printed;
  };
  const Step steps[] = {
      {"baseline", "", {}},
      {"insert", "INSERT INTO goods_in_pick_point VALUES ('u2', '7', 'c2')", {{"7", "c2"}}},
      {"no change", "", {}},
      {"cell changed",
       "UPDATE goods_in_pick_point SET cell = '8' WHERE item_uid = 'u2'",
       {{"8", "c2"}}},
      {"to zero", "UPDATE goods_in_pick_point SET cell = '0' WHERE item_uid = 'u2'", {}},
      {"zero to cell",
       "UPDATE goods_in_pick_point SET cell = '12' WHERE item_uid = 'u2'",
       {{"12", "c2"}}},
      {"other column",
       "UPDATE goods_in_pick_point SET scanned_code = 'x' WHERE item_uid = 'u1'",
       {}},
      {"two in one commit",
       "BEGIN; INSERT INTO goods_in_pick_point VALUES ('u4', 22, NULL);"
       "INSERT INTO goods_in_pick_point VALUES ('u3', '21', 'c3'); COMMIT",
       {{"22", ""}, {"21", "c3"}}},
      {"new zero", "INSERT INTO goods_in_pick_point VALUES ('u5', '0', 'c5')", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.sql.empty()) base->exec(step.sql);
    EXPECT_EQ(cycle(), milliseconds(100));
    EXPECT_EQ(printed(), step.printed);
    EXPECT_EQ(status(), kReady);
  }
}

TEST_P(WbWatcherTest, PausedPrintingAbsorbsNewCells) {
  auto base = make_base("wb.db");
  cycle();
  change_settings([](state::Settings& s) { s.auto_print = false; });
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  cycle();
  EXPECT_EQ(status(), kPaused);
  change_settings([](state::Settings& s) { s.auto_print = true; });
  cycle();
  EXPECT_EQ(printed(), Printed{});
  EXPECT_EQ(status(), kReady);
  change_settings([](state::Settings& s) { s.printer.clear(); });
  cycle();
  EXPECT_EQ(status(), "Включена · выберите принтер в «Печать → Wildberries»");
}

TEST_P(WbWatcherTest, AnotherBaseTakesItsBaselineInTheSameCycle) {
  auto first = make_base("wb.db");
  auto second = make_base("other.db");
  second->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  cycle();
  change_settings([&](state::Settings& s) { s.wb_db = path("other.db"); });
  cycle();
  EXPECT_EQ(printed(), Printed{});
  second->exec("INSERT INTO goods_in_pick_point VALUES ('u2', '6', '')");
  first->exec("INSERT INTO goods_in_pick_point VALUES ('u3', '7', '')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"6", ""}}));
}

TEST_P(WbWatcherTest, WindowSourceIdlesSilentlyAndBackTakesANewBaseline) {
  auto base = make_base("wb.db");
  cycle();
  change_settings([](state::Settings& s) { s.wb_source = state::WbSource::window; });
  set_status("окно");
  EXPECT_EQ(cycle(), milliseconds(1000));
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  EXPECT_EQ(cycle(), milliseconds(1000));
  EXPECT_EQ(status(), "окно");
  change_settings([](state::Settings& s) { s.wb_source = state::WbSource::database; });
  cycle();
  EXPECT_EQ(printed(), Printed{});
  EXPECT_EQ(status(), kReady);
}

TEST_P(WbWatcherTest, OffAndConnectionTexts) {
  auto base = make_base("wb.db");
  struct Case {
    const char* name;
    std::function<void(state::Settings&)> change;
    std::string status;
    milliseconds sleep;
  };
  const Case cases[] = {
      {"off, no base", [](state::Settings& s) { s.wb_enabled = false, s.wb_db.clear(); },
       "Выберите базу WB", milliseconds(1000)},
      {"off, a base", [](state::Settings& s) { s.wb_db = "x.db"; }, "Автопечать WB выключена",
       milliseconds(1000)},
      {"missing file",
       [&](state::Settings& s) { s.wb_enabled = true, s.wb_db = path("missing.db"); },
       "Включена · ошибка подключения: Файл базы Wildberries не найден.", milliseconds(3000)},
      {"a base", [&](state::Settings& s) { s.wb_db = path("wb.db"); }, kReady, milliseconds(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change_settings(c.change);
    EXPECT_EQ(cycle(), c.sleep);
    EXPECT_EQ(status(), c.status);
  }
}

TEST_P(WbWatcherTest, ReadFailuresReconnect) {
  auto base = make_base("wb.db");
  cycle();
  base->exec("INSERT INTO goods_in_pick_point VALUES (NULL, '5', '')");
  cycle();
  EXPECT_EQ(status(), "Включена · ошибка чтения: В базе WB есть запись без значения item_uid.");
  EXPECT_EQ(cycle(), milliseconds(3000));
  EXPECT_EQ(status(),
            "Включена · ошибка подключения: В базе WB есть запись без значения item_uid.");
  base->exec("DELETE FROM goods_in_pick_point; ALTER TABLE goods_in_pick_point RENAME TO t");
  const std::string format =
      "Формат базы WB не поддерживается: нужны goods_in_pick_point, item_uid, cell и "
      "scanned_code.";
  cycle();
  EXPECT_EQ(status(), "Включена · ошибка подключения: " + format);
  base->exec("ALTER TABLE t RENAME TO goods_in_pick_point");
  cycle();
  EXPECT_EQ(status(), kReady);
  base->exec("ALTER TABLE goods_in_pick_point RENAME TO t");
  cycle();
  EXPECT_EQ(status(), "Включена · ошибка чтения: " + format);
  cycle();
  EXPECT_EQ(status(), "Включена · ошибка подключения: " + format);
}

TEST_P(WbWatcherTest, RefusedRowsAreRetriedUntilAccepted) {
  auto base = make_base("wb.db");
  cycle();
  {
    std::lock_guard lock(state_->main_lock);
    for (int i = 0; i < 99; ++i) {
      state::Job job;
      job.request = {.id = "held-" + std::to_string(i), .value = "1", .source = "manual"};
      job.status = state::JobStatus::queued;
      state_->shared.jobs.push_back(job);
    }
    reported_ = state_->shared.jobs.size();
  }
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', ''), ('u2', '6', '')");
  const std::string full = "Автопечать WB: В очереди уже 100 заданий. Дождитесь печати.";
  for (int i = 0; i < 2; ++i) {
    cycle();
    EXPECT_EQ(status(), full);
  }
  EXPECT_EQ(printed(), (Printed{{"5", ""}}));
  {
    std::lock_guard lock(state_->main_lock);
    state_->shared.jobs.front().status = state::JobStatus::submitted;
  }
  cycle();
  EXPECT_EQ(printed(), (Printed{{"6", ""}}));
  EXPECT_EQ(status(), kReady);
  cycle();
  EXPECT_EQ(printed(), Printed{});
}

// A row whose request can never pass validation is not asked again; its refusal stays on the
// status line (which the window polls only now and then) until a later cell prints or the
// settings change.
TEST_P(WbWatcherTest, RowsThatCanNeverPrintAreNotRetriedAndTheirRefusalStays) {
  auto base = make_base("wb.db");
  cycle();
  const std::string refused = "Автопечать WB: ";
  const std::string rows[] = {"('u1', '1234567890123456789012345678901234567890', '')",
                              "('u2', '5', '01' || char(29) || '21abc')",
                              "('u3', '6', '" + std::string(129, 'c') + "')"};
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    base->exec("INSERT INTO goods_in_pick_point VALUES " + row);
    cycle();
    const std::string shown = status();
    EXPECT_TRUE(shown.starts_with(refused)) << shown;
    EXPECT_EQ(printed(), Printed{});
    base->exec("INSERT INTO goods_in_pick_point VALUES ('other', '0', '')");
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(status(), shown);
    EXPECT_EQ(printed(), Printed{});
  }
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u4', '7', '')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"7", ""}}));
  EXPECT_EQ(status(), kReady);

  base->exec(
      "INSERT INTO goods_in_pick_point VALUES ('u5', '1234567890123456789012345678901234567890', "
      "'')");
  cycle();
  EXPECT_TRUE(status().starts_with(refused)) << status();
  change_settings([](state::Settings& s) { s.ui_scale = 125; });
  cycle();
  EXPECT_EQ(status(), kReady);
  EXPECT_EQ(printed(), Printed{});
}

// Rows that share an item: each of its cells prints once, however often the base commits, and
// a cell that really changes prints again.
TEST_P(WbWatcherTest, AnItemOfSeveralRowsPrintsEachCellOnce) {
  auto base = make_base("wb.db");
  base->exec("INSERT INTO goods_in_pick_point VALUES ('old', '3', 'c0'), ('old', '4', 'c0')");
  cycle();
  base->exec(
      "INSERT INTO goods_in_pick_point VALUES ('u1', '5', 'c1'), ('u1', '7', 'c2'), "
      "('u2', '8', 'c3'), ('u2', '8', 'c4')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"5", "c1"}, {"7", "c2"}, {"8", "c3"}}));
  for (int i = 0; i < 10; ++i) {
    age_jobs();
    base->exec("INSERT INTO goods_in_pick_point VALUES ('n" + std::to_string(i) + "', '0', '')");
    cycle();
  }
  EXPECT_EQ(printed(), Printed{});
  base->exec("UPDATE goods_in_pick_point SET cell = '9' WHERE item_uid = 'u1' AND cell = '5'");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"9", "c1"}}));
  age_jobs();
  base->exec("UPDATE goods_in_pick_point SET cell = '7' WHERE item_uid = 'u1' AND cell = '9'");
  cycle();
  EXPECT_EQ(printed(), Printed{});
  EXPECT_EQ(status(), kReady);
}

// The Wildberries application writes the table anew in two commits, its rows some time after
// it emptied it: the cells the items held before do not print again, a changed or new one does.
TEST_P(WbWatcherTest, ATableWrittenAnewPrintsOnlyItsNewCells) {
  auto base = make_base("wb.db");
  const std::string rows = "('u1', '5', 'c1'), ('u2', '6', 'c2')";
  base->exec("INSERT INTO goods_in_pick_point VALUES " + rows + ", ('u3', '7', 'c3')");
  cycle();
  base->exec("DELETE FROM goods_in_pick_point");
  cycle();
  age_jobs();
  base->exec("INSERT INTO goods_in_pick_point VALUES " + rows +
             ", ('u3', '8', 'c3'), "
             "('u4', '9', 'c4')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"8", "c3"}, {"9", "c4"}}));
  EXPECT_EQ(status(), kReady);
}

// A reading fails (a damaged page, a row without its item), and the Wildberries application
// mends the base as it assigns a cell: the next reading compares the base with what was seen
// before the failure, so that cell prints, and only it.
TEST_P(WbWatcherTest, ACellAssignedAsTheBaseIsMendedPrints) {
  const auto file = platform::path_from_utf8(path("wb.db"));
  make_base("wb.db")->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  cycle();
  const std::string sound = platform::read_file_bytes(file).value();
  // The table's first page (the second of the file) overwritten, the file's change counter
  // moved on, as a writer that wrote the page wrongly leaves it.
  std::string damaged = sound;
  const std::size_t page_size = 4096;
  std::fill_n(damaged.begin() + page_size, page_size, '\xff');
  ++damaged[27];
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"damaged page", [&] { kvtest::write_file(file, damaged); },
       "INSERT INTO goods_in_pick_point VALUES ('u2', '6', '')",
       "database disk image is malformed"},
      {"no item",
       [&] { write_base(path("wb.db"), "INSERT INTO goods_in_pick_point VALUES (NULL, '9', '')"); },
       "DELETE FROM goods_in_pick_point WHERE item_uid IS NULL;"
       "INSERT INTO goods_in_pick_point VALUES ('u3', '7', '')",
       "В базе WB есть запись без значения item_uid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (GetParam() == "WAL" && std::string(c.name) == "damaged page") continue;
    c.damage();
    cycle();
    EXPECT_EQ(status(), "Включена · ошибка чтения: " + c.error);
    if (std::string(c.name) == "damaged page") kvtest::write_file(file, sound);
    write_base(path("wb.db"), c.sql);
    cycle();
    EXPECT_EQ(status(), kReady);
  }
  const Printed expected = GetParam() == "WAL" ? Printed{{"7", ""}} : Printed{{"6", ""}, {"7", ""}};
  EXPECT_EQ(printed(), expected);
}

// The Wildberries application (or an update of it) moves a new file over the base, or deletes
// and re-creates it, between the watcher's readings. The new one is compared with what was seen
// of the old one, so a cell assigned in it prints, however soon after the move, and the cells it
// carries over do not.
TEST_P(WbWatcherTest, ABaseReplacedWhileWatchedIsReadAgain) {
  auto base = make_base("wb.db");
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  cycle();
  base.reset();
  make_base("next.db")->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  std::filesystem::rename(platform::path_from_utf8(path("next.db")),
                          platform::path_from_utf8(path("wb.db")));
  write_base(path("wb.db"), "INSERT INTO goods_in_pick_point VALUES ('u2', '6', '')");
  EXPECT_EQ(cycle(), milliseconds(100));
  EXPECT_EQ(printed(), (Printed{{"6", ""}}));
  EXPECT_EQ(status(), kReady);
  write_base(path("wb.db"), "INSERT INTO goods_in_pick_point VALUES ('u3', '7', '')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"7", ""}}));

  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(platform::path_from_utf8(path("wb.db") + suffix));
  }
  EXPECT_EQ(cycle(), milliseconds(3000));
  EXPECT_EQ(status(), "Включена · ошибка подключения: Файл базы Wildberries не найден.");
  make_base("wb.db")->exec(
      "INSERT INTO goods_in_pick_point VALUES ('u1', '5', ''), ('u2', '6', ''), ('u3', '7', ''),"
      "('u4', '8', '')");
  cycle();
  EXPECT_EQ(printed(), (Printed{{"8", ""}}));
  EXPECT_EQ(status(), kReady);
}

// A file moved into the base's place while the watcher held no connection (after a read
// failure) is compared with what was seen of the old one, as above.
TEST_P(WbWatcherTest, ABaseReplacedBetweenConnectionsIsComparedWithTheOldOne) {
  make_base("wb.db")->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  cycle();
  write_base(path("wb.db"), "INSERT INTO goods_in_pick_point VALUES (NULL, '9', '')");
  cycle();
  EXPECT_EQ(cycle(), milliseconds(3000));
  EXPECT_TRUE(status().starts_with("Включена · ошибка подключения: ")) << status();
  // Nothing holds the old file now; its journal files go with it.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::remove(platform::path_from_utf8(path("wb.db") + suffix));
  }
  make_base("next.db")->exec(
      "INSERT INTO goods_in_pick_point VALUES ('u1', '5', ''), ('u2', '6', '')");
  std::filesystem::rename(platform::path_from_utf8(path("next.db")),
                          platform::path_from_utf8(path("wb.db")));
  cycle();
  EXPECT_EQ(printed(), (Printed{{"6", ""}}));
  EXPECT_EQ(status(), kReady);
}

// The Wildberries application commits while the watcher reads the table (a WAL base a few rows
// at a time): every cell it assigns prints once, whichever batch the change falls between, and a
// row that moves, or changes in another column, never prints.
class WbWatcherBatches : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Journal, WbWatcherBatches, ::testing::Values("DELETE", "WAL"));

TEST_P(WbWatcherBatches, CellsAssignedWhileTheTableIsReadPrintOnce) {
  kvtest::TempDir data, bases;
  const std::string path = base_path(bases, "wb.db");
  {
    Writer base(path, GetParam());
    for (int i = 0; i < 30; ++i) {
      base.exec("INSERT INTO goods_in_pick_point VALUES ('old" + std::to_string(i) + "', '" +
                std::to_string(100 + i) + "', 'o" + std::to_string(i) + "')");
    }
  }
  auto state = watching_state(data, path);
  wb_watch::WbWatcher watcher(*state, 3);
  watcher.run_cycle();
  Printed expected;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    if (i % 4 == 0) expected.emplace_back("n" + n, "k" + n);
    if (i % 4 == 1) expected.emplace_back("c" + n, "o" + std::to_string(i % 30));
  }
  std::atomic<bool> written = false;
  std::thread application([&] {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 60'000);
    for (int i = 0; i < 60; ++i) {
      const std::string n = std::to_string(i), old = "'old" + std::to_string(i % 30) + "'";
      const std::string changes[] = {
          "INSERT INTO goods_in_pick_point VALUES ('new" + n + "', 'n" + n + "', 'k" + n + "')",
          "UPDATE goods_in_pick_point SET cell = 'c" + n + "' WHERE item_uid = " + old,
          // Moved to a new rowid in one commit.
          "BEGIN; INSERT INTO goods_in_pick_point SELECT * FROM goods_in_pick_point WHERE "
          "item_uid = " +
              old +
              "; DELETE FROM goods_in_pick_point WHERE rowid = (SELECT min(rowid) "
              "FROM goods_in_pick_point WHERE item_uid = " +
              old + "); COMMIT",
          // Another column of an item that never prints.
          "UPDATE goods_in_pick_point SET scanned_code = 'x" + n + "' WHERE item_uid = 'old" +
              std::to_string((i + 1) % 30) + "'"};
      EXPECT_EQ(sqlite3_exec(db, changes[i % 4].c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sqlite3_close(db);
    written = true;
  });
  const auto made = [&] {
    std::lock_guard lock(state->main_lock);
    Printed jobs;
    for (auto& job : state->shared.jobs) {
      jobs.emplace_back(job.request.value, job.request.code);
      job.created_at -= 60;  // a request repeating it would make a new job
    }
    std::ranges::sort(jobs);
    return jobs;
  };
  std::ranges::sort(expected);
  // The cycles run back to back while the application writes; their bound once it is done only
  // guards against a hang.
  for (int after = 0; after < 1'000 && made() != expected; after += written ? 1 : 0) {
    watcher.run_cycle();
  }
  application.join();
  for (int i = 0; i < 3; ++i) watcher.run_cycle();
  EXPECT_EQ(made(), expected);
}

// The Wildberries application holds its write lock past the busy time-out while it assigns
// cells: the watcher goes on reading the base as it was. Once the commit writes the file, the
// watcher waits while the journal shows it under way, which is no fault, then prints the cells
// once.
TEST(WbWatcherLock, CellsAssignedUnderALongLockArePrinted) {
  kvtest::TempDir data, bases;
  const std::string path = base_path(bases, "wb.db");
  Writer base(path, "DELETE");
  auto state = watching_state(data, path);
  wb_watch::WbWatcher watcher(*state);
  watcher.run_cycle();
  const auto status = [&] {
    std::lock_guard lock(state->main_lock);
    return state->shared.wb_status;
  };
  base.exec("BEGIN EXCLUSIVE; INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  EXPECT_EQ(watcher.run_cycle(), milliseconds(100));
  EXPECT_EQ(status(), kReady);
  base.exec("INSERT INTO goods_in_pick_point VALUES ('u2', '6', ''); COMMIT");
  // The journal's header, as the commit writes it before the file.
  const auto journal = platform::path_from_utf8(path + "-journal");
  kvtest::write_file(journal, std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8));
  EXPECT_EQ(watcher.run_cycle(), milliseconds(100));
  EXPECT_EQ(status(), kReady);
  {
    std::lock_guard lock(state->main_lock);
    EXPECT_TRUE(state->shared.jobs.empty());
  }
  std::filesystem::remove(journal);
  watcher.run_cycle();
  EXPECT_EQ(status(), kReady);
  std::lock_guard lock(state->main_lock);
  ASSERT_EQ(state->shared.jobs.size(), 2u);
  EXPECT_EQ(state->shared.jobs[0].request.value, "5");
  EXPECT_EQ(state->shared.jobs[1].request.value, "6");
}

// The Wildberries application closes its WAL base and moves a new one over it (as an update
// does): the watcher holds nothing open between readings, so the last connection to close
// writes the log back into the file and takes it away, and the new file is read as it is, its
// rows all there for the application too; a cell assigned in it prints once.
TEST(WbWatcherWal, ABaseMovedOverAClosedOneKeepsItsRows) {
  kvtest::TempDir data, bases;
  const std::string path = base_path(bases, "wb.db");
  const std::string next = base_path(bases, "next.db");
  auto base = std::make_unique<Writer>(path, "WAL");
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u1', '5', '')");
  auto state = watching_state(data, path);
  wb_watch::WbWatcher watcher(*state);
  watcher.run_cycle();
  base->exec("INSERT INTO goods_in_pick_point VALUES ('u2', '6', '')");
  watcher.run_cycle();
  base.reset();
  EXPECT_FALSE(std::filesystem::exists(platform::path_from_utf8(path + "-wal")));
  {
    Writer update(next, "WAL");
    update.exec(
        "INSERT INTO goods_in_pick_point VALUES ('u1', '5', ''), ('u2', '6', ''), "
        "('u3', '7', '')");
  }
  std::filesystem::rename(platform::path_from_utf8(next), platform::path_from_utf8(path));
  watcher.run_cycle();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM goods_in_pick_point", -1, &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO goods_in_pick_point VALUES ('u4', '8', '')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 3; ++i) watcher.run_cycle();
  sqlite3_close(db);
  std::lock_guard lock(state->main_lock);
  std::vector<std::string> printed;
  for (const auto& job : state->shared.jobs) printed.push_back(job.request.value);
  EXPECT_EQ(printed, (std::vector<std::string>{"6", "7", "8"}));
  EXPECT_EQ(state->shared.wb_status, kReady);
}

// The Wildberries application commits again and again, its journal kept on disk between commits
// (`journal_mode=PERSIST`, or exclusive locking mode) or deleted after each: the journal is
// always fresh, yet every cell it assigns prints, and a write under way never shows as a fault.
// The application's thread commits until the cells are printed; the bound only guards against
// a hang.
TEST(WbWatcherJournal, CommitsOneAfterAnotherHoldNoCellBack) {
  for (const std::string mode : {"PRAGMA journal_mode=PERSIST", "PRAGMA locking_mode=EXCLUSIVE",
                                 "PRAGMA journal_mode=DELETE"}) {
    SCOPED_TRACE(mode);
    kvtest::TempDir data, bases;
    const std::string path = base_path(bases, "wb.db");
    {
      Writer base(path, "DELETE");
      for (int i = 1; i <= 10; ++i) {
        base.exec("INSERT INTO goods_in_pick_point VALUES ('u" + std::to_string(i) + "', '0', '')");
      }
    }
    auto state = watching_state(data, path);
    wb_watch::WbWatcher watcher(*state);
    watcher.run_cycle();
    std::atomic<bool> printed = false;
    std::thread application([&] {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      sqlite3_busy_timeout(db, 60'000);
      EXPECT_EQ(sqlite3_exec(db, mode.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      for (int i = 1; !printed; ++i) {
        const std::string n = std::to_string(i);
        // A cell assigned in place: the file keeps its size.
        const std::string commit =
            i <= 10
                ? "UPDATE goods_in_pick_point SET cell = '" + n + "' WHERE item_uid = 'u" + n + "'"
                : "UPDATE goods_in_pick_point SET scanned_code = '" + n + "'";
        EXPECT_EQ(sqlite3_exec(db, commit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        std::this_thread::sleep_for(milliseconds(50));
      }
      sqlite3_close(db);
    });
    std::vector<std::string> statuses;
    const auto jobs = [&] {
      std::lock_guard lock(state->main_lock);
      if (statuses.empty() || statuses.back() != state->shared.wb_status) {
        statuses.push_back(state->shared.wb_status);
      }
      return state->shared.jobs.size();
    };
    for (auto start = std::chrono::steady_clock::now();
         jobs() < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60);) {
      std::this_thread::sleep_for(watcher.run_cycle());
    }
    printed = true;
    application.join();
    EXPECT_EQ(jobs(), 10u);
    EXPECT_EQ(statuses, std::vector<std::string>{kReady});
  }
}

#ifndef _WIN32
// A WAL base that other processes write, each opening and closing a connection (the sqlite3
// program here): the last one to close would take the log away with the cells in it, were the
// watcher's connection not seen holding the base. A descriptor of the base that the watcher
// closed itself would release its connection's locks (POSIX locks belong to the process), which
// Windows' locks, held by a handle, never do.
TEST(WbWatcherWal, CellsOfProcessesThatCloseTheirConnectionsPrint) {
  kvtest::TempDir data, bases;
  const std::string path = base_path(bases, "wb.db");
  const auto write = [&](const std::string& sql) {
    return std::system(("/usr/bin/sqlite3 '" + path + "' \"" + sql + "\"").c_str());
  };
  ASSERT_EQ(write("PRAGMA journal_mode=WAL; CREATE TABLE goods_in_pick_point "
                  "(item_uid TEXT, cell TEXT, scanned_code TEXT)"),
            0);
  auto state = watching_state(data, path);
  wb_watch::WbWatcher watcher(*state);
  watcher.run_cycle();
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(write("INSERT INTO goods_in_pick_point VALUES ('u" + n + "', '1" + n + "', '')"), 0);
    watcher.run_cycle();
  }
  std::lock_guard lock(state->main_lock);
  std::vector<std::string> printed;
  for (const auto& job : state->shared.jobs) printed.push_back(job.request.value);
  EXPECT_EQ(printed, (std::vector<std::string>{"10", "11", "12"}));
}
#endif

// The base file replaced in place by something that is no database while the watcher holds it.
TEST(WbWatcherVersion, AFailedPollClosesTheConnection) {
  kvtest::TempDir data, bases;
  const std::string path = base_path(bases, "wb.db");
  { Writer base(path, "DELETE"); }
  auto state = watching_state(data, path);
  wb_watch::WbWatcher watcher(*state);
  watcher.run_cycle();
  kvtest::write_file(platform::path_from_utf8(path), std::string(4096, 'x'));
  const auto status = [&] {
    std::lock_guard lock(state->main_lock);
    return state->shared.wb_status;
  };
  EXPECT_EQ(watcher.run_cycle(), milliseconds(1000));
  EXPECT_EQ(status(), "Включена · ошибка чтения базы: file is not a database");
  EXPECT_EQ(watcher.run_cycle(), milliseconds(3000));
  EXPECT_TRUE(status().starts_with("Включена · ошибка подключения: ")) << status();
}

}  // namespace
