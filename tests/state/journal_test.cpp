// The job list on disk: changes reach "jobs.json" through its journal, a picture goes there once,
// and every job that admission acknowledged is there after a kill at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "datafiles/datafiles.h"
#include "platform/files.h"
#include "state/state_fixture.h"

#ifndef _WIN32
#include <unistd.h>

#include "support/killed_child.h"
#endif

namespace {

using kvtest::request;
using kvtest::StateFixture;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A picture's text as the profile keeps it; `seed` makes each one different.
SharedText picture(char seed) {
  return SharedText(std::string(44 * 1024, seed));
}

void use_picture(StateFixture& f, char seed) {
  std::lock_guard lock(f.state().main_lock);
  f.state().shared.settings.printer = "Label";
  f.state().shared.settings.profiles.ozon.artwork =
      Artwork{.name = "logo.png", .width = 512, .height = 512, .bitmap = picture(seed)};
}

std::vector<state::Job> jobs_in_memory(StateFixture& f) {
  std::lock_guard lock(f.state().main_lock);
  return f.state().shared.jobs;
}

TEST(JobJournal, ChangesAreAppendedAndFoldedAtTheNextStart) {
  StateFixture f;
  use_picture(f, 'A');
  const std::string empty_list = kvtest::read_file(f.dir() / "jobs.json");
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(state::enqueue_job(f.state(), request(id, "manual", "12"), false));
  }
  auto started = state::start_next_job(
      f.state(), [](const state::Settings&, std::span<const state::Job>) { return 0; });
  ASSERT_TRUE(started);
  state::finish_job(f.state(), "a", state::JobStatus::submitted, "Передано");
  ASSERT_TRUE(state::start_next_job(
      f.state(), [](const state::Settings&, std::span<const state::Job>) { return 1; }));

  // The file is as the start left it; the journal has the picture once for three jobs.
  EXPECT_EQ(kvtest::read_file(f.dir() / "jobs.json"), empty_list);
  EXPECT_EQ(occurrences(kvtest::read_file(f.dir() / "jobs.journal"), picture('A').str()), 1u);
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), jobs_in_memory(f));

  // The next start reads the same list, finds the job that was printing and writes it whole.
  auto loaded = state::load_app_state(f.dir(), false);
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<state::Job> expected = jobs_in_memory(f);
  expected[1].status = state::JobStatus::uncertain;
  expected[1].detail = "Приложение закрылось во время передачи. Проверьте этикетку перед повтором.";
  EXPECT_EQ((*loaded)->shared.jobs, expected);
  EXPECT_EQ(kvtest::read_file(f.dir() / "jobs.json"), state::jobs_json_text(expected));
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), expected);
}

TEST(JobJournal, AFullListDropsItsOldestFinishedJobOnDiskToo) {
  StateFixture f;
  use_picture(f, 'B');
  {
    std::lock_guard lock(f.state().main_lock);
    for (int i = 0; i < 500; ++i) {
      f.state().shared.jobs.push_back(kvtest::job_at("j" + std::to_string(i), "manual", "1", 0));
    }
    f.state().shared.jobs[0].status = state::JobStatus::queued;
  }
  for (const char* id : {"x", "y"}) {
    ASSERT_TRUE(state::enqueue_job(f.state(), request(id, "manual", "12"), false));
  }
  const auto memory = jobs_in_memory(f);
  ASSERT_EQ(memory.size(), 500u);
  EXPECT_EQ(memory[1].request.id, "j3");
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), memory);
}

// Whether "jobs.json" holds `jobs` whole and its journal no change.
bool written_whole(const std::filesystem::path& dir, std::span<const state::Job> jobs) {
  return kvtest::read_file(dir / "jobs.json") == state::jobs_json_text(jobs) &&
         kvtest::read_file(dir / "jobs.journal").find("\"put\"") == std::string::npos;
}

// A quiet worker folds a grown journal into the file, and the exit folds whatever the journal
// holds, so that no label pays for a fold in between.
TEST(JobJournal, FoldedAtAQuietMomentOnceGrownAndAtExit) {
  StateFixture f;
  for (char seed : {'A', 'B'}) {  // two pictures: a quarter of the journal's limit
    use_picture(f, seed);
    ASSERT_TRUE(state::enqueue_job(f.state(), request({seed}, "manual", "1"), false));
  }
  ASSERT_FALSE(written_whole(f.dir(), jobs_in_memory(f)));
  // The worker waits for "go" only. It looks at the files between its waits, when it writes
  // nothing (a file being replaced cannot be read everywhere).
  std::atomic<bool> folded{false};
  std::thread worker([&] {
    auto started = state::start_next_job(
        f.state(),
        [&](const state::Settings&,
            std::span<const state::Job> jobs) -> std::optional<std::size_t> {
          if (!folded && written_whole(f.dir(), jobs)) folded = true;
          const auto go = std::ranges::find(
              jobs, "go", [](const state::Job& job) { return std::string_view(job.request.id); });
          return go == jobs.end() ? std::nullopt : std::optional(std::size_t(go - jobs.begin()));
        });
    EXPECT_TRUE(started);
  });
  // A guard against a hang only.
  for (int waited = 0; !folded && waited < 6000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(folded) << "never folded";
  ASSERT_TRUE(state::enqueue_job(f.state(), request("go", "manual", "2"), false));
  worker.join();
  ASSERT_FALSE(written_whole(f.dir(), jobs_in_memory(f)));

  state::fold_job_journal(f.state());
  EXPECT_TRUE(written_whole(f.dir(), jobs_in_memory(f)));
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), jobs_in_memory(f));
}

// The start writes "jobs.json" again only when its journal holds something to fold or a job was
// interrupted; whatever it found, the list it took over goes on being recorded, never onto a
// journal of another text.
TEST(JobJournal, AStartRewritesTheFileOnlyWithSomethingToFold) {
  // Compact, unlike the file the program writes: a rewrite shows.
  const auto compact = [](state::JobStatus status) {
    const auto job = kvtest::job_at("a", "manual", "1", 5, status);
    return json::write_compact(*json::parse(state::jobs_json_text(std::vector{job})));
  };
  const auto append = [](const std::filesystem::path& journal, const std::string& bytes) {
    kvtest::write_file(journal, kvtest::read_file(journal) + bytes);
  };
  struct Case {
    const char* name;
    state::JobStatus status;
    std::function<void(const std::filesystem::path& journal)> leave;
    bool rewritten;
  };
  const Case cases[] = {
      {"as a checkpoint left them", state::JobStatus::submitted, [](auto&) {}, false},
      {"a record", state::JobStatus::submitted,
       [&](auto& journal) { append(journal, "{\"drop\":0}\n"); }, true},
      {"a torn line", state::JobStatus::submitted,
       [&](auto& journal) { append(journal, "{\"drop\":"); }, true},
      {"no journal", state::JobStatus::submitted,
       [](auto& journal) { std::filesystem::remove(journal); }, true},
      {"a job that was printing", state::JobStatus::printing, [](auto&) {}, true},
      // A checkpoint cut short after the file was replaced: the first record writes the list.
      {"a journal of another text", state::JobStatus::submitted,
       [](auto& journal) { kvtest::write_file(journal, "{\"journal_of\":\"00\"}\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    const std::string text = compact(c.status);
    ASSERT_TRUE(datafiles::write_checkpoint(dir / "jobs.json", text));
    c.leave(dir / "jobs.journal");
    auto loaded = state::load_app_state(dir.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state::AppState& state = **loaded;
    EXPECT_EQ(kvtest::read_file(dir / "jobs.json") != text, c.rewritten);
    state.shared.settings.printer = "Label";
    ASSERT_TRUE(state::enqueue_job(state, request("b", "manual", "2"), false));
    EXPECT_EQ(state::read_stored_jobs(dir.path()).value(), state.shared.jobs);
  }
}

// Read back, the jobs with the same picture hold one text, whether the file or the journal
// brought it: a long pictured history is one picture in memory, not hundreds of copies.
TEST(JobJournal, JobsReadBackShareOneTextPerPicture) {
  kvtest::TempDir dir;
  const auto pictured = [](std::string id, char seed) {
    state::Job job = kvtest::job_at(std::move(id), "manual", "1", 5);
    job.settings.artwork = Artwork{.name = "p", .width = 8, .height = 8, .bitmap = picture(seed)};
    return job;
  };
  std::vector<state::Job> jobs{pictured("a", 'A'), pictured("b", 'B'), pictured("c", 'A')};
  state::JobJournal journal;
  ASSERT_TRUE(journal.checkpoint(dir.path(), jobs));
  jobs.push_back(pictured("d", 'A'));
  ASSERT_TRUE(journal.record(dir.path(), jobs, std::nullopt, 3));
  ASSERT_EQ(occurrences(kvtest::read_file(dir / "jobs.journal"), picture('A').str()), 1u);

  auto stored = state::read_stored_jobs(dir.path());
  ASSERT_TRUE(stored && *stored);
  ASSERT_EQ(**stored, jobs);
  const auto text_of = [&](std::size_t i) { return &(**stored)[i].settings.artwork->bitmap.str(); };
  EXPECT_EQ(text_of(0), text_of(2));
  EXPECT_EQ(text_of(0), text_of(3));
  EXPECT_NE(text_of(0), text_of(1));
}

// The ids and statuses of `jobs`, a job that was printing as the next start finds it.
std::vector<std::pair<std::string, state::JobStatus>> as_started(std::span<const state::Job> jobs) {
  std::vector<std::pair<std::string, state::JobStatus>> seen;
  for (const state::Job& job : jobs) {
    const bool printing = job.status == state::JobStatus::printing;
    seen.emplace_back(job.request.id, printing ? state::JobStatus::uncertain : job.status);
  }
  return seen;
}

// Admits "a" and prints it, folds the journal into the file, then admits "b" and "c" and starts
// printing "b": the journal then holds the last three changes.
void admit_three(StateFixture& f) {
  use_picture(f, 'A');
  ASSERT_TRUE(state::enqueue_job(f.state(), request("a", "manual", "1"), false));
  ASSERT_TRUE(state::start_next_job(f.state(), [](const auto&, auto) { return 0; }));
  state::finish_job(f.state(), "a", state::JobStatus::submitted, "Передано");
  state::fold_job_journal(f.state());
  for (const char* id : {"b", "c"}) {
    ASSERT_TRUE(state::enqueue_job(f.state(), request(id, "manual", "2"), false));
  }
  ASSERT_TRUE(state::start_next_job(f.state(), [](const auto&, auto) { return 1; }));
}

// Each line of the text indented twice as deep: the file as an editor may save it again.
std::string indented_by_four(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t spaces = text.find_first_not_of(' ', at) - at;
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    out += std::string(spaces, ' ') + text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

// A "jobs.json" that is not the text its journal follows, or none, takes every record of the
// journal all the same, applied to the jobs they name: nothing the journal holds is dropped.
TEST(JobJournal, AJournalIsReplayedOverAFileThatIsNotItsText) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> change;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"saved again with an indent of 4",
       [](const auto& dir) {
         kvtest::write_file(dir / "jobs.json",
                            indented_by_four(kvtest::read_file(dir / "jobs.json")));
       },
       {"a", "b", "c"}},
      {"a byte of its journal's first line changed",
       [](const auto& dir) {
         std::string journal = kvtest::read_file(dir / "jobs.journal");
         journal[journal.find("journal_of") + 20] ^= 1;
         kvtest::write_file(dir / "jobs.journal", journal);
       },
       {"a", "b", "c"}},
      {"an older file put back",
       [](const auto& dir) { kvtest::write_file(dir / "jobs.json", "[]"); },
       {"b", "c"}},
      {"deleted", [](const auto& dir) { std::filesystem::remove(dir / "jobs.json"); }, {"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    admit_three(f);
    auto expected = as_started(jobs_in_memory(f));
    std::erase_if(expected, [&](const auto& job) {
      return std::ranges::find(c.ids, job.first) == c.ids.end();
    });
    c.change(f.dir());
    auto loaded = state::load_app_state(f.dir(), false);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(as_started((*loaded)->shared.jobs), expected);
    EXPECT_EQ((*loaded)->shared.bridge_error, "");
    EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), (*loaded)->shared.jobs);
  }
}

// One changed byte in a record in the middle skips that record alone: every other one is
// replayed. The journal is kept aside before the start folds it, and the error line says so.
TEST(JobJournal, ADamagedRecordSkipsItselfOnly) {
  StateFixture f;
  admit_three(f);
  auto expected = as_started(jobs_in_memory(f));
  std::string journal = kvtest::read_file(f.dir() / "jobs.journal");
  const std::size_t c = journal.find("\"id\":\"c\"");
  ASSERT_NE(c, std::string::npos);
  journal[c + 6] = 'x';  // the job's id: the line reads as JSON still
  kvtest::write_file(f.dir() / "jobs.journal", journal);
  auto loaded = state::load_app_state(f.dir(), false);
  ASSERT_TRUE(loaded) << loaded.error();
  std::erase_if(expected, [](const auto& job) { return job.first == "c"; });
  EXPECT_EQ(as_started((*loaded)->shared.jobs), expected);
  const auto kept = f.dir() / "jobs.kept-1.journal";
  EXPECT_EQ((*loaded)->shared.bridge_error,
            "Часть записей журнала " + platform::utf8_of(f.dir() / "jobs.journal") +
                " не удалось применить: журнал сохранён в " + platform::utf8_of(kept) + ".");
  EXPECT_EQ(kvtest::read_file(kept), journal);
  EXPECT_EQ(state::read_stored_jobs(f.dir()).value(), (*loaded)->shared.jobs);
}

// A journal that cannot be read may hold acknowledged labels: the start stops, naming it, and
// leaves the file and the journal as they are. A write that fails names the file too.
TEST(JobJournal, AJournalThatCannotBeReadStopsTheStart) {
  for (const auto& [name, make] : kvtest::unreadable_entries()) {
    SCOPED_TRACE(name);
    StateFixture f;
    const auto journal = f.dir() / "jobs.journal";
    const std::string file = kvtest::read_file(f.dir() / "jobs.json");
    std::filesystem::remove(journal);
    make(journal);
    use_picture(f, 'A');
    auto refused = state::enqueue_job(f.state(), request("a", "manual", "1"), false);
    EXPECT_TRUE(
        refused.error().starts_with("Не удалось сохранить " + platform::utf8_of(journal) + ": "))
        << refused.error();
    auto loaded = state::load_app_state(f.dir(), false);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Не удалось прочитать " + platform::utf8_of(journal)))
        << loaded.error();
    EXPECT_EQ(kvtest::read_file(f.dir() / "jobs.json"), file);
    EXPECT_FALSE(std::filesystem::is_regular_file(journal));
  }
}

#ifndef _WIN32
// Admits and prints jobs until killed, each with a picture of its own now and then (so that the
// journal is folded into the file from time to time), and reports each acknowledged admission
// ("<id>") and outcome ("<id> done") on `out`.
[[noreturn]] void print_until_killed(const std::filesystem::path& dir, int out) {
  auto loaded = state::load_app_state(dir, false);
  if (!loaded) _exit(2);
  state::AppState& state = **loaded;
  auto report = [out](const std::string& line) {
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  };
  for (int i = 0;; ++i) {
    {
      std::lock_guard lock(state.main_lock);
      state.shared.settings.printer = "Label";
      state.shared.settings.profiles.ozon.artwork =
          Artwork{.name = "p", .width = 8, .height = 8, .bitmap = picture(char('a' + i / 3 % 26))};
    }
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(i);
    auto job = state::enqueue_job(state, request(id, "manual", "1"), false);
    if (!job) _exit(3);
    report(id + "\n");
    auto started = state::start_next_job(
        state, [](const state::Settings&, auto jobs) { return std::optional(jobs.size() - 1); });
    if (!started) _exit(5);
    state::finish_job(state, id, state::JobStatus::submitted, "Передано");
    report(id + " done\n");
  }
}

TEST(JobJournal, EveryAcknowledgedChangeSurvivesAKill) {
  kvtest::TempDir dir;
  std::vector<std::string> reports;  // in the order acknowledged
  for (int round = 0; round < 8; ++round) {
    // Killed after a varying number of reports, so at varying steps of a write.
    for (std::string& line : kvtest::lines_until_killed(
             5 + round * 13, [&](int out) { print_until_killed(dir.path(), out); })) {
      reports.push_back(std::move(line));
    }

    auto stored = state::read_stored_jobs(dir.path());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(*stored);
    std::map<std::string, state::JobStatus> on_disk;
    for (const auto& job : **stored) on_disk[job.request.id] = job.status;
    // The list keeps the newest 500 jobs.
    const std::size_t jobs_reported = (reports.size() + 1) / 2;
    std::size_t skip = jobs_reported > 500 ? 2 * (jobs_reported - 500) : 0;
    for (std::size_t i = skip; i < reports.size(); ++i) {
      const std::string& report = reports[i];
      const bool done = report.ends_with(" done");
      const std::string id = done ? report.substr(0, report.size() - 5) : report;
      ASSERT_TRUE(on_disk.contains(id)) << "round " << round << ": lost " << id;
      if (done) {
        EXPECT_EQ(on_disk[id], state::JobStatus::submitted) << id;
      }
    }
  }
}
#endif

}  // namespace
