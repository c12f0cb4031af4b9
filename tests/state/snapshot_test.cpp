// The status snapshot: members and their order, job selection, no client token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state/state_fixture.h"

namespace {

using kvtest::job_at;
using kvtest::StateFixture;

// Lists the keys in the order in which the object yields them, so ElementsAre checks the order of
// the members as well as their names.
std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  for (const auto& member : value.as_object()) keys.push_back(member.key);
  return keys;
}

TEST(StatusSnapshot, MembersInOrderWithoutTokens) {
  StateFixture f;
  {
    std::lock_guard lock(f.state().main_lock);
    // Each token contains both "secret" and "token", so the searches of the written text below
    // find a leaked value as well as a member named after it.
    for (int i = 0; i < 8; ++i) {
      f.state().shared.clients.push_back(
          {"client" + std::to_string(i), "Браузер", "secret-token-" + std::to_string(i), i});
    }
    f.state().shared.bridge_error = "Порт занят";
  }
  const state::AppSnapshot snapshot = state::status_snapshot(f.state());
  EXPECT_FALSE(snapshot.development);
  EXPECT_FALSE(snapshot.wb_demo);
  EXPECT_EQ(snapshot.version, "0.6.3");
  EXPECT_EQ(snapshot.description, "Автоматическая печать этикеток для ПВЗ Ozon и Wildberries");

  const std::string text = state::write_app_snapshot(snapshot);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("token")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("secret")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(f.state().native_auth_token)));
  auto value = json::parse(text);
  ASSERT_TRUE(value) << value.error();
  EXPECT_THAT(keys_of(*value), testing::ElementsAre("development", "wb_demo", "settings", "jobs",
                                                    "clients", "wb_status", "bridge_error", "polka",
                                                    "updates", "version", "description"));
  const json::Value& clients = *value->find("clients");
  // All eight clients are listed, and each one shows only its id, name and pairing time.
  ASSERT_EQ(clients.as_array().size(), 8u);
  EXPECT_THAT(keys_of(clients.as_array()[7]), testing::ElementsAre("id", "name", "paired_at"));
  EXPECT_THAT(keys_of(*value->find("updates")),
              testing::ElementsAre("automatic", "state", "version", "notes", "progress",
                                   "checked_at", "message"));
  EXPECT_EQ(value->find("bridge_error")->as_string(), "Порт занят");
  EXPECT_EQ(value->find("wb_status")->as_string(), "Не подключён");
}

TEST(StatusSnapshot, NewestHundredJobsNewestFirst) {
  // Covers an empty list, one below the limit of 100 and one above it. Ids follow the order of
  // insertion, so with 250 jobs the snapshot runs from "249" down to "150" (250 - 100), and with 3
  // jobs from "2" down to "0".
  for (int count : {0, 3, 250}) {
    SCOPED_TRACE(count);
    StateFixture f;
    {
      std::lock_guard lock(f.state().main_lock);
      for (int i = 0; i < count; ++i) {
        f.state().shared.jobs.push_back(job_at(std::to_string(i), "manual", "1", i));
      }
    }
    const state::AppSnapshot snapshot = state::status_snapshot(f.state());
    ASSERT_EQ(snapshot.jobs.size(), static_cast<std::size_t>(std::min(count, 100)));
    // An empty list has no front or back to look at.
    if (count == 0) continue;
    EXPECT_EQ(snapshot.jobs.front().request.id, std::to_string(count - 1));
    EXPECT_EQ(snapshot.jobs.back().request.id, std::to_string(count - snapshot.jobs.size()));
  }
}

// The snapshot is taken under the main lock: its jobs and profiles hold the state's own
// pictures, not copies of their text.
TEST(StatusSnapshot, SharesThePicturesItLists) {
  StateFixture f;
  const Artwork picture{"logo.png", 8, 1, std::string("/w==")};
  f.set_settings([&](state::Settings& s) { s.profiles.ozon.artwork = picture; });
  {
    std::lock_guard lock(f.state().main_lock);
    state::Job job = job_at("pictured", "manual", "1", 1);
    job.settings.artwork = picture;
    f.state().shared.jobs.push_back(job);
  }
  const state::AppSnapshot snapshot = state::status_snapshot(f.state());
  // The references below point into the shared state, so the lock is held until both comparisons
  // are done.
  std::lock_guard lock(f.state().main_lock);
  const state::SharedState& shared = f.state().shared;
  // Compares addresses, not contents: a copied picture would have equal text at a different
  // address. The state may therefore copy jobs and settings into the snapshot, but the bitmap text
  // has to be shared.
  EXPECT_EQ(&snapshot.jobs.at(0).settings.artwork->bitmap.str(),
            &shared.jobs.at(0).settings.artwork->bitmap.str());
  EXPECT_EQ(&snapshot.settings.profiles.ozon.artwork->bitmap.str(),
            &shared.settings.profiles.ozon.artwork->bitmap.str());
}

// The window's answer keeps the texts of pictured finished jobs between polls: after every
// change of the list it must still be, byte for byte, the snapshot written afresh.
TEST(SnapshotText, SameAsWrittenAfreshWhateverChangedSinceTheLastPoll) {
  StateFixture f;
  state::AppState& state = f.state();
  const Artwork logo{"logo.png", 8, 2, std::string("/w==AA==")};
  // Same name, same dimensions and same text length as logo; only the content differs, so a
  // comparison by name and size would take one for the other.
  const Artwork other{"logo.png", 8, 2, std::string("AA==/w==")};
  // Builds a job that differs from its siblings only in id and status. The quotes in the detail
  // have to be escaped in JSON, so kept texts must reproduce the escaping too.
  const auto pictured = [&](std::string id, state::JobStatus status) {
    state::Job job = job_at(std::move(id), "manual", "1-2", 1000, status);
    job.detail = "Передано в очередь Windows · задание \"1\"";
    job.settings.artwork = logo;
    return job;
  };
  using state::JobStatus;
  struct Change {
    const char* name;
    std::function<void(std::vector<state::Job>&)> apply;
    std::size_t kept;  // pictured finished jobs listed afterwards
  };
  // The rows build on each other: each one changes the list left by the row before, so their order
  // and the indexes in them matter. The row with the negative offset is there because -0.0 == 0.0
  // holds, which makes it a change that a plain comparison does not notice.
  const Change changes[] = {
      {"every status, pictured or not",
       [&](std::vector<state::Job>& jobs) {
         for (JobStatus status : {JobStatus::queued, JobStatus::printing, JobStatus::submitted,
                                  JobStatus::saved, JobStatus::error, JobStatus::uncertain}) {
           // The id comes from the size of the list, giving p0 to p5 at the indexes 0 to 5, which
           // the later rows rely on.
           jobs.push_back(pictured("p" + std::to_string(jobs.size()), status));
         }
         jobs.push_back(pictured("other", JobStatus::other));
         jobs.back().other_status = "archived";
         // Of the eight jobs now listed, p0 is queued, p1 is printing and this one has no picture.
         // That leaves p2 to p5 and "other", the 5 texts expected to be kept; a status of "other"
         // counts as finished.
         jobs.push_back(job_at("plain", "ozon", "7", 1000));
       },
       5},
      {"unchanged", [](std::vector<state::Job>&) {}, 5},
      {"printing ends", [](auto& jobs) { jobs[1].status = JobStatus::submitted; }, 6},
      {"a detail changes", [](auto& jobs) { jobs[2].detail = "Напечатано"; }, 6},
      {"a picture of the same size", [&](auto& jobs) { jobs[3].settings.artwork = other; }, 6},
      {"the picture's name", [](auto& jobs) { jobs[3].settings.artwork->name = "b.png"; }, 6},
      {"a zero offset turns negative", [](auto& jobs) { jobs[4].settings.offset_x_mm = -0.0; }, 6},
      {"dropped, then again with the same id and time",
       [&](auto& jobs) {
         // Index 5 is p5. It returns at the end with the same id and creation time but another
         // status and detail, so a text kept under its old identity must not be used for it.
         jobs.erase(jobs.begin() + 5);
         jobs.push_back(pictured("p5", JobStatus::error));
         jobs.back().detail = "Принтер недоступен";
       },
       6},
      {"the same job twice, once with another picture",
       [&](auto& jobs) {
         // Appending an element of the same vector is allowed even if the vector has to grow.
         // Eight pictured finished jobs are then listed, but the three with the id p2 share one
         // key, so 6 texts are kept. The next row takes the picture from the first of them, and
         // the other two keep that key in use.
         jobs.push_back(jobs[2]);
         jobs.push_back(jobs[2]);
         jobs.back().settings.artwork->bitmap = other.bitmap;
       },
       6},
      {"the picture taken away", [](auto& jobs) { jobs[2].settings.artwork.reset(); }, 6},
      {"all finished jobs dropped", [](auto& jobs) { jobs.resize(1); }, 0},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    {
      // Released before the polls, which run without the test holding main_lock.
      std::lock_guard lock(state.main_lock);
      change.apply(state.shared.jobs);
    }
    // Twice: once perhaps writing texts to keep, once reading them back.
    for (int poll = 0; poll < 2; ++poll) {
      // Written from a new snapshot in each round, so a kept text that has gone stale shows up as
      // a difference in the bytes.
      const std::string fresh = state::write_app_snapshot(state::status_snapshot(state));
      ASSERT_EQ(state::snapshot_text(state), fresh);
    }
    // The kept texts have a lock of their own, apart from main_lock. A count above the expected
    // one means that texts of dropped jobs linger; one below it means that a text was not kept.
    std::lock_guard lock(state.job_texts.lock);
    EXPECT_EQ(state.job_texts.by_key.size(), change.kept);
  }
}

TEST(WbStatusText, OnlyWhileTheWatcherSawCurrentSettings) {
  StateFixture f;
  // Changing the settings this way does not touch the status line, which is why it still reads "Не
  // подключён" below.
  f.set_settings([](state::Settings& s) { s.wb_enabled = true; });
  const auto line = [&] {
    std::lock_guard lock(f.state().main_lock);
    return f.state().shared.wb_status;
  };
  state::wb_status_text(f.state(), true, true, 7, "ждём");  // no offline check runs
  EXPECT_EQ(line(), "Не подключён");
  state::wb_status_text(f.state(), false, false, 0, "ждём");  // auto_print changed since
  EXPECT_EQ(line(), "Не подключён");
  // With auto_print as the watcher saw it and no offline check involved, the text is published
  // behind the "Включена · " prefix.
  state::wb_status_text(f.state(), true, false, 0, "окно найдено");
  EXPECT_EQ(line(), "Включена · окно найдено");
  f.set_settings([](state::Settings& s) {
    s.wb_source = state::WbSource::database;
    s.wb_db = "/wb.db";
  });
  // The same flags as in the successful call, but the source is now the database, so the watcher's
  // text is dropped and the earlier line stays.
  state::wb_status_text(f.state(), true, false, 0, "другое");
  EXPECT_EQ(line(), "Включена · окно найдено");
}

TEST(SetWbStatus, DropsATextOfSettingsNoLongerCurrent) {
  StateFixture f;
  state::AppState& state = f.state();
  // The settings the text was computed from; each case changes the current ones.
  state::Settings current;
  current.wb_source = state::WbSource::database, current.wb_enabled = true, current.wb_db = "a.db";
  struct Case {
    const char* name;
    std::function<void(state::Settings&)> change;
    bool published;
  };
  // The source, the path, the enabled flag and auto_print decide whether a text still applies. The
  // printer has no influence on it, so a change there does not hold the text back.
  const Case cases[] = {
      {"same", [](state::Settings&) {}, true},
      {"printer differs", [](state::Settings& s) { s.printer = "P"; }, true},
      {"base differs", [](state::Settings& s) { s.wb_db = "b.db"; }, false},
      {"enabled differs", [](state::Settings& s) { s.wb_enabled = false; }, false},
      {"auto print differs", [](state::Settings& s) { s.auto_print = false; }, false},
      {"window source", [](state::Settings& s) { s.wb_source = state::WbSource::window; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(state.main_lock);
      // Every case starts again from the same settings, so the changes do not add up. "newer"
      // plays the line that was written after the text had been computed.
      state.shared.settings = current;
      c.change(state.shared.settings);
      state.shared.wb_status = "newer";
    }
    state::set_wb_status(state, current, "older");
    std::lock_guard lock(state.main_lock);
    EXPECT_EQ(state.shared.wb_status, c.published ? "older" : "newer");
  }
}

TEST(OfflineCheck, SlotStaysEmpty) {
  StateFixture f;
  EXPECT_FALSE(state::offline_check_running(f.state()));
  // Taking from an empty slot is allowed, also twice in a row, and does not make a check appear to
  // be running.
  state::take_offline_check(f.state());
  state::take_offline_check(f.state());
  EXPECT_FALSE(state::offline_check_running(f.state()));
}

TEST(UnpairClient, RemovesEveryClientWithTheId) {
  StateFixture f;
  {
    std::lock_guard lock(f.state().main_lock);
    // The id "a" occurs twice, under different names and tokens, so a removal that stops at the
    // first match would leave two clients.
    f.state().shared.clients = {{"a", "A", "t1", 1}, {"b", "B", "t2", 2}, {"a", "A2", "t3", 3}};
  }
  // An unknown id counts as success and removes nobody.
  ASSERT_TRUE(state::unpair_client(f.state(), "zzz"));
  EXPECT_EQ(f.state().shared.clients.size(), 3u);
  ASSERT_TRUE(state::unpair_client(f.state(), "a"));
  ASSERT_EQ(f.state().shared.clients.size(), 1u);
  EXPECT_EQ(f.state().shared.clients[0].id, "b");
  // Reads the file back to show that the removal was saved and not just made in memory.
  auto stored = clients::read_clients_json(f.dir() / "clients.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  ASSERT_TRUE(state::unpair_client(f.state(), "b"));
  // Removing the last client leaves an empty array in the file; the file itself is not deleted.
  EXPECT_EQ(kvtest::read_file(f.dir() / "clients.json"), "[]");
}

}  // namespace
