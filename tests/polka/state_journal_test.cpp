// The shelf state on disk: changes reach "polka-state.json" through its journal, the state read
// back is the one in memory, and every snapshot acknowledged is there after a kill at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "datafiles/datafiles.h"
#include "json/json.h"
#include "polka/shelf.h"
#include "polka/watcher.h"
#include "support/testing.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "support/killed_child.h"
#endif

namespace {

using kvtest::read_file;
using polka::Item;
using polka::PageSnapshot;

constexpr std::int64_t kStart = 1'800'000'000;
const std::string kPvz = "ПВЗ Лесная 5";

Item waiting(const std::string& id) {
  return {id, "Не выполнено", "Мяч детский", "Ozon Полка-3", 3600};
}

Item done(const std::string& id) {
  return {id, "Выполнено", "Мяч детский", "Ozon Полка-3", std::nullopt};
}

PageSnapshot page(std::vector<Item> items, std::string pvz = kPvz) {
  const std::uint64_t rows = items.size();
  return {true, std::move(pvz), rows, rows, 0, "", std::move(items)};
}

// A shelf started over a state file, as the program starts over one it wrote before.
class ShelfJournal : public testing::Test {
 protected:
  ShelfJournal() {
    EXPECT_TRUE(polka::StateJournal().checkpoint(dir.path(), polka::Saved{}));
    shelf = std::move(*polka::load_polka_settings(dir.path(), polka::Config{}));
  }

  void take(const PageSnapshot& snapshot, std::int64_t at) {
    auto taken = polka::handle_polka_snapshot(*shelf, snapshot, at);
    ASSERT_TRUE(taken) << taken.error();
  }
  polka::Saved stored() const {
    auto saved = polka::read_polka_state(dir.path());
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(polka::Saved{});
  }
  std::filesystem::path state_file() const { return dir / "polka-state.json"; }
  std::filesystem::path journal() const { return dir / "polka-state.journal"; }

  kvtest::TempDir dir;
  std::unique_ptr<polka::Shelf> shelf;
};

TEST_F(ShelfJournal, TheStateReadBackIsTheStateInMemory) {
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"new orders",
       [&] {
         take(page({waiting("A"), waiting("B"), waiting("C")}), kStart);
       }},
      {"an order done",
       [&] {
         take(page({done("A"), waiting("B"), waiting("C")}), kStart + 10);
       }},
      {"an order missing", [&] { take(page({waiting("B")}), kStart + 20); }},
      {"a missing order gone", [&] { take(page({waiting("B")}), kStart + 50); }},
      {"alert", [&] { polka::raise_polka_alert(*shelf, kStart + 50); }},
      {"page not ready",
       [&] {
         PageSnapshot snapshot = page({});
         snapshot.ready = false;
         snapshot.diagnostic = "Таблица не найдена\n\"строка\"";
         take(snapshot, kStart + 60);
       }},
      {"another pickup point", [&] { take(page({waiting("A")}, "ПВЗ 2"), kStart + 70); }},
      {"settings",
       [&] {
         polka::Config config;
         config.poll_seconds = 120;
         config.voice = false;
         ASSERT_TRUE(polka::save_polka_config(*shelf, config));
       }},
      {"orders forgotten a week later",
       [&] { take(page({waiting("D")}, "ПВЗ 3"), kStart + 8 * 24 * 3600); }},
  };
  const std::string file_at_start = read_file(state_file());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    EXPECT_EQ(stored(), shelf->saved);
    // Appended to the journal, the file untouched.
    EXPECT_EQ(read_file(state_file()), file_at_start);
  }
  EXPECT_EQ(shelf->saved.observations.size(), 1u);
  EXPECT_EQ(shelf->saved.latest_alert->title, "Новый товар на Ozon Полке");

  // A quiet minute after the last change, the watcher folds the journal into the file.
  const std::int64_t last = kStart + 8 * 24 * 3600;
  const std::size_t journal_size = read_file(journal()).size();
  polka::fold_polka_journal(*shelf, last + 59);
  EXPECT_EQ(read_file(journal()).size(), journal_size);
  polka::fold_polka_journal(*shelf, last + 60);
  EXPECT_LT(read_file(journal()).size(), 100u);
  EXPECT_NE(read_file(state_file()), file_at_start);
  EXPECT_EQ(stored(), shelf->saved);

  // The next start reads the same state and settings.
  take(page({waiting("E")}, "ПВЗ 3"), last + 70);
  auto restarted = polka::load_polka_settings(dir.path(), polka::Config{});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ((*restarted)->saved, shelf->saved);
  EXPECT_EQ((*restarted)->config, shelf->config);
  EXPECT_LT(read_file(journal()).size(), 100u);
}

TEST_F(ShelfJournal, ATornLastRecordIsIgnored) {
  take(page({waiting("A")}), kStart);
  const polka::Saved first = shelf->saved;
  const std::string whole = read_file(journal());
  take(page({waiting("A"), waiting("B")}), kStart + 10);
  const std::string both = read_file(journal());
  const std::string second = both.substr(whole.size());
  struct Case {
    const char* name;
    std::string last;
  };
  const Case cases[] = {
      {"cut short", second.substr(0, second.size() / 2)},
      {"without its line end", second.substr(0, second.size() - 1)},
      {"not JSON", "{\"set\":\n"},
      {"not a record", "[1,2]\n"},
      {"not UTF-8", "{\"set\":{},\"drop\":[\"\xff\"]}\n"},
      {"a record that does not read", "{\"set\":{\"pvz\":1},\"drop\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::write_file(journal(), whole + c.last);
    EXPECT_EQ(stored(), first);
  }
  kvtest::write_file(journal(), both);
  EXPECT_EQ(stored(), shelf->saved);
}

// A crash between the checkpoint's two writes leaves the new file beside the old journal, which
// the checkpoint marked as following the new text before putting it in place.
TEST_F(ShelfJournal, ACheckpointCutShortLeavesAJournalThatFollowsTheFile) {
  take(page({waiting("A")}), kStart);
  const std::string old_journal = read_file(journal());
  take(page({waiting("A"), waiting("B")}), kStart + 10);
  close_polka_journal(*shelf);
  EXPECT_LT(read_file(journal()).size(), 100u);
  kvtest::write_file(journal(), old_journal);
  ASSERT_TRUE(datafiles::mark_checkpoint(state_file(),
                                         datafiles::journal_header(read_file(state_file())), {}));
  EXPECT_EQ(stored(), shelf->saved);

  std::filesystem::remove(journal());
  EXPECT_EQ(stored(), shelf->saved);
}

// A file that is not the journal's text (re-saved in another layout while the program was
// stopped) takes the journal's records all the same: they name what they change.
TEST_F(ShelfJournal, AJournalIsReplayedOverItsFileSavedAgainByHand) {
  take(page({waiting("A")}), kStart);
  take(page({waiting("A"), waiting("B")}), kStart + 10);
  kvtest::write_file(state_file(), json::write_pretty(*json::parse(read_file(state_file()))) + " ");
  EXPECT_EQ(stored(), shelf->saved);
  auto restarted = polka::load_polka_settings(dir.path(), polka::Config{});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ((*restarted)->saved, shelf->saved);
  EXPECT_EQ((*restarted)->kept_journal, "");
}

// A changed byte in one record skips that record alone; the journal is kept aside before the
// start folds it, and the start says so.
TEST_F(ShelfJournal, ADamagedRecordSkipsItselfOnly) {
  take(page({waiting("A")}), kStart);
  const std::size_t first_end = read_file(journal()).size();
  take(page({waiting("A"), waiting("B")}), kStart + 10);
  take(page({waiting("A"), waiting("B"), waiting("C")}), kStart + 20);
  std::string damaged = read_file(journal());
  const std::size_t b = damaged.find("Мяч", first_end);
  ASSERT_NE(b, std::string::npos);
  damaged[b + 2] ^= 1;  // one byte of the name: valid UTF-8 and JSON still
  kvtest::write_file(journal(), damaged);
  auto restarted = polka::load_polka_settings(dir.path(), polka::Config{});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ((*restarted)->saved, shelf->saved) << "the last record sets every order again";
  EXPECT_EQ((*restarted)->kept_journal, "Часть записей журнала " + journal().string() +
                                            " не удалось применить: журнал сохранён в " +
                                            (dir / "polka-state.kept-1.journal").string() + ".");
  EXPECT_EQ(read_file(dir / "polka-state.kept-1.journal"), damaged);
}

// The start writes "polka-state.json" again only when its journal holds something to fold;
// whatever it found, the state it took over goes on being recorded.
TEST(ShelfStart, RewritesTheFileOnlyWithSomethingToFold) {
  polka::Saved saved;
  saved.pvz = kPvz;
  saved.last_checked = kStart;
  // Compact, unlike the file the program writes: a rewrite shows.
  const std::string text = [&] {
    kvtest::TempDir scratch;
    EXPECT_TRUE(polka::StateJournal().checkpoint(scratch.path(), saved));
    return json::write_compact(*json::parse(read_file(scratch / "polka-state.json")));
  }();
  const auto append = [](const std::filesystem::path& journal, const std::string& bytes) {
    kvtest::write_file(journal, read_file(journal) + bytes);
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& journal)> leave;
    bool rewritten;
  };
  const Case cases[] = {
      {"as a checkpoint left them", [](auto&) {}, false},
      {"a record", [&](auto& journal) { append(journal, "{\"set\":{\"last_ready\":7}}\n"); }, true},
      {"a torn line", [&](auto& journal) { append(journal, "{\"set\":"); }, true},
      {"no journal", [](auto& journal) { std::filesystem::remove(journal); }, true},
      {"a journal of another text",
       [&](auto& journal) { kvtest::write_file(journal, "{\"journal_of\":\"00\"}\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    ASSERT_TRUE(datafiles::write_checkpoint(dir / "polka-state.json", text));
    c.leave(dir / "polka-state.journal");
    auto loaded = polka::load_polka_settings(dir.path(), polka::Config{});
    ASSERT_TRUE(loaded) << loaded.error();
    polka::Shelf& shelf = **loaded;
    EXPECT_EQ(read_file(dir / "polka-state.json") != text, c.rewritten);
    EXPECT_EQ(polka::read_polka_state(dir.path()).value(), shelf.saved);
    ASSERT_TRUE(polka::handle_polka_snapshot(shelf, page({waiting("A")}), kStart + 10));
    EXPECT_EQ(polka::read_polka_state(dir.path()).value(), shelf.saved);
    polka::close_polka_journal(shelf);
    EXPECT_EQ(polka::read_polka_state(dir.path()).value(), shelf.saved);
  }
}

// A journal that cannot be read, or a pipe in its place, stops the start with a sentence naming
// it, at once, and the file stays as it was.
TEST(ShelfStart, StopsAtAJournalThatCannotBeRead) {
  for (const auto& [name, make] : kvtest::unreadable_entries()) {
    SCOPED_TRACE(name);
    kvtest::TempDir dir;
    ASSERT_TRUE(polka::StateJournal().checkpoint(dir.path(), polka::Saved{.pvz = kPvz}));
    const std::string file = read_file(dir / "polka-state.json");
    std::filesystem::remove(dir / "polka-state.journal");
    make(dir / "polka-state.journal");
    auto loaded = polka::load_polka_settings(dir.path(), polka::Config{});
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Не удалось прочитать " +
                                           (dir / "polka-state.journal").string()))
        << loaded.error();
    EXPECT_EQ(read_file(dir / "polka-state.json"), file);
  }
}

// Folds the journal again and again, as soon as it holds a change, until the object ends.
class FoldingWatcher {
 public:
  explicit FoldingWatcher(polka::Shelf& shelf)
      : thread_([this, &shelf] {
          while (!done_) {
            polka::fold_polka_journal(shelf, std::numeric_limits<std::int64_t>::max());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FoldingWatcher() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Readings taken while the watcher folds the journal, at whichever step of a fold they come.
TEST_F(ShelfJournal, ReadingsTakenDuringAFoldAreKept) {
  const std::string file_at_start = read_file(state_file());
  {
    FoldingWatcher watcher(*shelf);
    for (int i = 0; i < 100; ++i) {
      take(page({waiting(std::to_string(i)), waiting(std::to_string(i + 1))}), kStart + i);
    }
  }
  EXPECT_NE(read_file(state_file()), file_at_start);
  EXPECT_EQ(stored(), shelf->saved);
}

// A fold copies a large state a share at a time, readings taken between the shares: orders
// seen again, finished, new, and a pickup point's orders forgotten after 7 days. File and
// journal hold the state in memory at every step of the folds.
TEST_F(ShelfJournal, ReadingsTakenWhileAFoldCopiesALargeStateAreKept) {
  auto point_page = [](int point, int first, int rows) {
    std::vector<Item> items;
    for (int row = first; row < first + rows; ++row) {
      const std::string id = std::to_string(point) + "-" + std::to_string(row);
      items.push_back(row % 7 == 3 ? done(id) : waiting(id));
    }
    return page(std::move(items), "ПВЗ " + std::to_string(point));
  };
  const std::int64_t week = 604800;
  for (int point = 0; point < 4; ++point) {
    take(point_page(point, 0, 300), point == 0 ? kStart - week + 5 : kStart);
  }
  polka::close_polka_journal(*shelf);
  FoldingWatcher watcher(*shelf);
  for (int i = 0; i < 12; ++i) {
    take(point_page(1 + i % 3, i * 10, 300), kStart + 1 + i);
    std::lock_guard saving(shelf->save_lock);
    ASSERT_EQ(stored(), shelf->saved) << i;
  }
  EXPECT_FALSE(shelf->saved.observations.contains(R"(["ПВЗ 0","0-0"])"));
  EXPECT_TRUE(shelf->saved.observations.contains(R"(["ПВЗ 3","3-0"])"));
}

#ifndef _WIN32
std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(ShelfJournal, FileAndJournalAreTheOwnersOnly) {
  take(page({waiting("A")}), kStart);
  EXPECT_EQ(mode_of(state_file()), 0600u);
  EXPECT_EQ(mode_of(journal()), 0600u);
  close_polka_journal(*shelf);
  EXPECT_EQ(mode_of(state_file()), 0600u);
  EXPECT_EQ(mode_of(journal()), 0600u);
}

// Takes snapshots until killed, each adding an order, every third followed by a fold of the
// journal, and reports each acknowledged one ("<id> <time>") on `out`. One thread: a child of a
// process under ThreadSanitizer starts none.
[[noreturn]] void take_snapshots_until_killed(const std::filesystem::path& dir, int out) {
  auto loaded = polka::load_polka_settings(dir, polka::Config{});
  if (!loaded) _exit(2);
  polka::Shelf& shelf = **loaded;
  std::int64_t now = std::max(kStart, shelf.saved.last_checked + 1);
  for (int i = 0;; ++i) {
    std::vector<Item> items;
    for (int row = std::max(0, i - 30); row <= i; ++row) {
      items.push_back(waiting(std::to_string(getpid()) + "-" + std::to_string(row)));
    }
    if (!polka::handle_polka_snapshot(shelf, page(std::move(items)), now)) _exit(3);
    const std::string line =
        std::to_string(getpid()) + "-" + std::to_string(i) + " " + std::to_string(now) + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    ++now;
    if (i % 3 == 2) polka::fold_polka_journal(shelf, std::numeric_limits<std::int64_t>::max());
  }
}

TEST(ShelfJournalKill, EveryAcknowledgedSnapshotSurvivesAKill) {
  kvtest::TempDir dir;
  std::map<std::string, std::int64_t> acknowledged;  // order id → when its snapshot was taken
  for (int round = 0; round < 8; ++round) {
    // Killed after a varying number of reports, so at varying steps of a write.
    for (const std::string& report : kvtest::lines_until_killed(
             3 + round * 11, [&](int out) { take_snapshots_until_killed(dir.path(), out); })) {
      const std::size_t space = report.find(' ');
      acknowledged[report.substr(0, space)] = std::stoll(report.substr(space + 1));
    }

    const auto file = dir / "polka-state.json";
    ASSERT_TRUE(json::parse(read_file(file))) << "round " << round;
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir / "polka-state.journal"), 0600u);
    auto stored = polka::read_polka_state(dir.path());
    ASSERT_TRUE(stored) << stored.error();
    for (const auto& [id, at] : acknowledged) {
      auto found = stored->observations.find(json::write_compact(
          json::Array{json::Value(std::string_view(kPvz)), json::Value(std::string_view(id))}));
      ASSERT_NE(found, stored->observations.end()) << "round " << round << ": lost " << id;
      EXPECT_GE(found->second.last_seen, at) << id;
    }
  }
}
#endif

}  // namespace
