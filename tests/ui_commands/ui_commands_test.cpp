// The commands for jobs, pairing, scale and theme, the shelf assistant, test results and the
// settings saves, each called through the dispatcher.
#include <algorithm>
#include <regex>
#include <stdexcept>

#include "fixture.h"
#include "json/json.h"
#include "platform/clock.h"
#include "polka/voice.h"
#include "printing/print_worker.h"

namespace app {
namespace {

// Drives the commands by name and JSON text, then looks where the outcome should show: the answer,
// the state in memory, the files in the temporary folder and the calls the fakes recorded.
// JobCommands and ShelfCommands put jobs and voice prompts straight into the state, so a test can
// start from a status or a full queue without getting there by commands. Window changes are only
// posted to the shell, so a test calls run_posted before it reads them. A test that holds a state
// lock must release it before the next call, or a command that needs it would wait for ever.
json::Value parsed(const platform::CommandResult& answer) {
  EXPECT_TRUE(answer) << answer.error();
  return json::parse(answer.value_or("null")).value();
}

// The result of find is used unchecked, so the key has to exist and hold a string.
std::string text_of(const json::Value& object, std::string_view key) {
  return object.find(key)->as_string();
}

// Its helpers take the main lock themselves, so call them while not holding it.
class JobCommands : public CommandsTest {
 protected:
  // Goes round the admission checks of enqueue and writes no file, so a job can start in any
  // status. The retry test expects the fixed value and code in the new copy and the detail in the
  // old job.
  void add_job(std::string id, std::string source, state::JobStatus status,
               std::optional<std::string> test_output = std::nullopt) {
    std::lock_guard lock(state().main_lock);
    state().shared.jobs.push_back({.request = {.id = std::move(id),
                                               .value = "7-12",
                                               .code = "1234",
                                               .source = std::move(source)},
                                   .created_at = 100,
                                   .status = status,
                                   .detail = "Ошибка принтера",
                                   .test_output = std::move(test_output)});
  }

  // Sets the printer without asking the spooler, so the fake needs no names. Unlike set_printer it
  // leaves the printers of the profiles alone.
  void choose_printer(std::string name) {
    std::lock_guard lock(state().main_lock);
    state().shared.settings.printer = std::move(name);
  }

  // Returns a copy, so a reference into it lasts only for the expression that made the call.
  std::vector<state::Job> jobs() {
    std::lock_guard lock(state().main_lock);
    return state().shared.jobs;
  }
};

TEST_F(JobCommands, EnqueuedManualLabelIsQueuedAndPrints) {
  spooler_->names = {"Zebra"};
  ASSERT_EQ(call("set_printer", R"({"printer": "Zebra"})").value(), "null");

  const json::Value job =
      parsed(call("enqueue", R"({"request": {"id": "m-1", "value": "15-2", "source": "manual"}})"));
  // The request left out code, copies and profile. The job has them filled in, with ozon as the
  // label kind of this manual value.
  EXPECT_EQ(json::write_compact(*job.find("request")),
            R"({"id":"m-1","value":"15-2","code":"","source":"manual","copies":1,)"
            R"("profile":"ozon"})");
  EXPECT_EQ(text_of(job, "status"), "queued");
  // The job carries the settings it was queued with, including the printer.
  EXPECT_EQ(text_of(*job.find("settings"), "printer"), "Zebra");
  // The job has to be on disk by the time the answer arrives, not just in memory.
  EXPECT_EQ(state::read_stored_jobs(dir_.path()).value()->size(), 1u);

  // The test takes the print worker's place and prints one job on its own thread, so the status is
  // settled when the next line reads it.
  printing::print_next_job(state(), *spooler_);
  EXPECT_EQ(jobs().at(0).status, state::JobStatus::submitted) << jobs().at(0).detail;
  EXPECT_NE(std::ranges::find(spooler_->calls, "open Zebra"), spooler_->calls.end());

  // The same id again answers the existing job and queues nothing.
  const json::Value again =
      parsed(call("enqueue", R"({"request": {"id": "m-1", "value": "99", "source": "manual"}})"));
  EXPECT_EQ(text_of(again, "status"), "submitted");
  // Only the id decides what counts as a repeat: the second request had another value and still
  // added no job.
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(JobCommands, EnqueueAnswersAdmissionSentences) {
  EXPECT_EQ(
      call("enqueue", R"({"request": {"id": "a", "value": "1", "source": "manual"}})").error(),
      "Сначала выберите принтер в приложении Кавител.");
  // With a printer chosen, the next refusal can only be about the request itself.
  choose_printer("Zebra");
  // The source is a string, so it passes the argument parser and is refused at admission, in a
  // sentence that names no argument.
  EXPECT_EQ(call("enqueue", R"({"request": {"id": "a", "value": "1", "source": "fax"}})").error(),
            "Некорректный источник или количество копий (1–10).");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(JobCommands, MalformedRequestsQueueNothing) {
  // Without a printer the admission refusal could stand in for the parser's.
  choose_printer("Zebra");
  // The parser is strict: besides a missing key it refuses an unknown one, a repeated one, a
  // number sent as text and a variant name in the wrong case.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "ключ не передан"},
      {R"({"request": {"value": "1", "source": "manual"}})", "missing field `id`"},
      {R"({"request": {"id": "a", "value": "1", "source": "manual", "extra": 1}})",
       "unknown field `extra`"},
      {R"({"request": {"id": "a", "id": "b", "value": "1", "source": "manual"}})",
       "duplicate field `id`"},
      {R"({"request": {"id": "a", "value": "1", "source": "manual", "copies": "2"}})",
       "invalid type"},
      {R"({"request": {"id": "a", "value": "1", "source": "manual", "profile": "Ozon"}})",
       "unknown variant"},
  };
  for (const auto& [args, detail] : cases) {
    auto answer = call("enqueue", args);
    // Reading error() from a successful answer is not allowed, so the test ends here if a bad
    // request got through.
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with("Неверный аргумент `request` команды `enqueue`"))
        << answer.error();
    EXPECT_NE(answer.error().find(detail), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(jobs().empty());
}

TEST_F(JobCommands, RetryQueuesAManualCopyThatKeepsTheLabelKind) {
  choose_printer("Zebra");
  add_job("wb-old", "wb", state::JobStatus::error);
  const json::Value job = parsed(call("retry", R"({"id": "wb-old"})"));
  const json::Value& request = *job.find("request");
  // The copy is now a manual request, while its profile keeps the label kind that the old source
  // stood for.
  EXPECT_EQ(text_of(request, "source"), "manual");
  EXPECT_EQ(text_of(request, "profile"), "wb");  // printed although Wildberries printing is off
  EXPECT_EQ(text_of(request, "value"), "7-12");
  EXPECT_EQ(text_of(request, "code"), "1234");
  // The form of a version 4 UUID: the third group begins with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(text_of(request, "id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_EQ(text_of(job, "status"), "queued");
  ASSERT_EQ(jobs().size(), 2u);
  // The failed job stays as it was, so a retry adds a job and does not rewrite the old one.
  EXPECT_EQ(jobs().at(0).status, state::JobStatus::error);
  EXPECT_EQ(jobs().at(0).detail, "Ошибка принтера");
}

TEST_F(JobCommands, RetryRefusals) {
  choose_printer("Zebra");
  // The four jobs differ in status, and bench also has a test output. That output is what the
  // sentence about the test build answers to.
  add_job("queued", "ozon", state::JobStatus::queued);
  add_job("printing", "ozon", state::JobStatus::printing);
  add_job("bench", "manual", state::JobStatus::saved, "/tmp/out.pdf");
  add_job("uncertain", "ozon", state::JobStatus::uncertain);
  EXPECT_EQ(call("retry", R"({"id": "missing"})").error(), "Задание не найдено.");
  // Ids are compared with their case, so the capital letter makes this an unknown job.
  EXPECT_EQ(call("retry", R"({"id": "Queued"})").error(), "Задание не найдено.");
  EXPECT_EQ(call("retry", R"({"id": "queued"})").error(), "Задание ещё выполняется.");
  EXPECT_EQ(call("retry", R"({"id": "printing"})").error(), "Задание ещё выполняется.");
  EXPECT_EQ(call("retry", R"({"id": "bench"})").error(), "Стенд доступен в тестовой сборке.");
  EXPECT_EQ(jobs().size(), 4u);
  // An uncertain job counts as finished, so unlike a queued or printing one it may be sent again.
  EXPECT_TRUE(call("retry", R"({"id": "uncertain"})"));
  EXPECT_EQ(jobs().size(), 5u);
}

TEST_F(JobCommands, PairingIssuesAFreshSixDigitCode) {
  const std::int64_t before = platform::unix_now();
  const json::Value first = parsed(call("pairing"));
  // A command without parameters ignores the arguments it is given.
  const json::Value second = parsed(call("pairing", R"({"unrelated": true})"));
  const std::string code = text_of(second, "code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
  const std::int64_t expires_at = second.find("expires_at")->as_unsigned();
  // The code is valid for 120 seconds. The clock may move on during the calls, so the expiry is
  // checked against a span from before the first call until now, not against one exact second.
  EXPECT_GE(expires_at, before + 120);
  EXPECT_LE(expires_at, platform::unix_now() + 120);
  // The nine characters run up to the opening quote of the value, so this pins code as the first
  // key of the answer.
  EXPECT_EQ(json::write_compact(first).substr(0, 9), R"({"code":")");

  std::lock_guard lock(state().main_lock);
  // The state holds the second code, so a new code replaces the one before it.
  EXPECT_EQ(state().shared.pairing.code, code);
  EXPECT_EQ(state().shared.pairing.expires_at, expires_at);
  EXPECT_EQ(state().shared.pairing.attempts, 0);
}

TEST_F(JobCommands, UnpairRewritesTheClientList) {
  {
    std::lock_guard lock(state().main_lock);
    // The id ext-a is there twice to show that unpairing removes each entry with that id, not just
    // the first.
    state().shared.clients = {{"ext-a", "Chrome", "token-a", 1},
                              {"ext-b", "Edge", "token-b", 2},
                              {"ext-a", "Chrome", "token-c", 3}};
  }
  // Reads the ids from the file and not from the state, so the checks below prove what was saved.
  auto ids = [&] {
    const auto stored = clients::read_clients_json(dir_ / "clients.json").value();
    std::vector<std::string> out;
    for (const auto& client : stored) out.push_back(client.id);
    return out;
  };
  // The missing id is refused before anything is written. The clients above were put into memory
  // only, so the file must still be absent.
  EXPECT_FALSE(call("unpair"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "clients.json"));

  EXPECT_EQ(call("unpair", R"({"id": "ext-a"})").value(), "null");
  EXPECT_EQ(ids(), std::vector<std::string>{"ext-b"});
  // An unknown id is no error and leaves the list unchanged.
  EXPECT_EQ(call("unpair", R"({"id": "nobody"})").value(), "null");
  EXPECT_EQ(ids(), std::vector<std::string>{"ext-b"});

  block("clients.json");
  EXPECT_FALSE(call("unpair", R"({"id": "ext-b"})"));
  std::lock_guard lock(state().main_lock);
  // The write failed, so the client stays in memory too, in line with the error that was answered.
  EXPECT_EQ(state().shared.clients.size(), 1u);
}

// Quick commands answer inside the dispatcher; the others only once their task has run. Every
// one is known and allowed, so a call without arguments answers or names a missing argument.
TEST_F(CommandsTest, EachCommandRunsOnItsSide) {
  std::vector<std::function<void()>> tasks;
  // This dispatcher's runner only collects the tasks. Nothing runs on another thread, so the test
  // can tell exactly whether a command answered inside invoke.
  CommandDispatcher dispatcher(services_, context_->command_authority,
                               [&](std::function<void()> task) { tasks.push_back(task); });
  // A command that has no row here is not noticed by the test, so a new command needs one, with
  // the side it runs on.
  const std::pair<const char*, CommandKind> commands[] = {
      {"snapshot", CommandKind::async},
      {"enqueue", CommandKind::async},
      {"retry", CommandKind::async},
      {"pairing", CommandKind::quick},
      {"unpair", CommandKind::async},
      {"set_ui_scale", CommandKind::async},
      {"save_polka", CommandKind::async},
      {"open_test_result", CommandKind::quick},
      {"default_print_profile", CommandKind::quick},
      {"set_ui_theme", CommandKind::async},
      {"exit_app", CommandKind::quick},
      {"open_help_link", CommandKind::quick},
      {"extension_browsers", CommandKind::quick},
      {"open_extension_browser", CommandKind::quick},
      {"open_extension_folder", CommandKind::async},
      {"prepare_extension", CommandKind::async},
      {"save_extension", CommandKind::async},
      {"save_settings", CommandKind::async},
      {"set_printer", CommandKind::async},
      {"save_ozon_assistant", CommandKind::async},
      {"test_polka_voice", CommandKind::async},
      {"printers", CommandKind::async},
      {"preview", CommandKind::async},
      {"import_artwork", CommandKind::async},
  };
  for (const auto& [name, kind] : commands) {
    std::optional<platform::CommandResult> answer;
    dispatcher.invoke(name, "{}", [&](platform::CommandResult r) { answer = std::move(r); });
    // At this point no task has run yet, so an answer can only have come from inside the
    // dispatcher.
    EXPECT_EQ(answer.has_value(), kind == CommandKind::quick) << name;
    for (auto& task : tasks) task();
    EXPECT_EQ(tasks.size(), kind == CommandKind::async ? 1u : 0u) << name;
    // The task still holds a callback that refers to this turn's answer, so it must be gone before
    // the next turn. Clearing also keeps the count per command.
    tasks.clear();
    ASSERT_TRUE(answer) << name;
    // Many commands need arguments, so an error about an argument passes as well. An unknown or
    // forbidden command gives another sentence and fails here.
    EXPECT_TRUE(*answer || answer->error().starts_with("Неверный аргумент `"))
        << name << ": " << answer->error();
  }
}

TEST_F(CommandsTest, SnapshotShowsTheNewestHundredJobsAndNoToken) {
  {
    std::lock_guard lock(state().main_lock);
    for (int i = 0; i < 150; ++i) {
      state().shared.jobs.push_back(
          {.request = {.id = "job-" + std::to_string(i)}, .status = state::JobStatus::submitted});
    }
    state().shared.clients = {{"ext-a", "Chrome", "secret-token", 5}};
  }
  auto answer = call("snapshot", R"({"ignored": 1})");
  ASSERT_TRUE(answer) << answer.error();
  // The whole text is searched, so the token may not appear under any key, not just in the client
  // list.
  EXPECT_EQ(answer->find("secret-token"), std::string::npos);
  const json::Value snapshot = parsed(answer);
  const json::Array& jobs = snapshot.find("jobs")->as_array();
  ASSERT_EQ(jobs.size(), 100u);
  // Jobs are stored oldest first and shown newest first. Of the ids 0 to 149 the last hundred are
  // 50 to 149, so the list begins with 149 and ends with 50.
  EXPECT_EQ(text_of(*jobs.front().find("request"), "id"), "job-149");
  EXPECT_EQ(text_of(*jobs.back().find("request"), "id"), "job-50");
  // A profile that was not set is shown as null and not left out.
  EXPECT_TRUE(jobs.front().find("request")->find("profile")->is_null());
  EXPECT_EQ(json::write_compact(*snapshot.find("clients")),
            R"([{"id":"ext-a","name":"Chrome","paired_at":5}])");
  EXPECT_EQ(text_of(snapshot, "bridge_error"), "");
  // This text has to change together with the application's version.
  EXPECT_EQ(text_of(snapshot, "version"), "0.6.3");
}

TEST_F(CommandsTest, ScaleIsStoredThenTheWindowZoomsOnTheMainThread) {
  EXPECT_EQ(call("set_ui_scale", R"({"percent": 175})").value(), "175");
  EXPECT_TRUE(shell_.calls.empty());  // the window is the main thread's
  EXPECT_EQ(settings().ui_scale, 175u);
  // Reads the file back, so the scale is known to be saved by the time the call returns.
  EXPECT_EQ(
      state::read_settings_value(json::parse(kvtest::read_file(dir_ / "settings.json")).value())
          ->ui_scale,
      175u);
  // Here the test plays the main thread, and the posted work runs. 175 percent becomes the zoom
  // factor 1.75.
  shell_.run_posted();
  EXPECT_EQ(shell_.calls, std::vector<std::string>{"set_zoom 1.75"});

  shell_.calls.clear();
  // 120 lies within the range but is not on the list, so it gets the sentence about the choice.
  // 125 would be accepted, but as 125.0 or as text it is refused on its type, as a negative number
  // is.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"percent": 120})", "Выберите масштаб интерфейса от 100% до 200% из списка."},
      {R"({"percent": 0})", "Выберите масштаб интерфейса от 100% до 200% из списка."},
      {R"({"percent": 201})", "Выберите масштаб интерфейса от 100% до 200% из списка."},
      {R"({"percent": 125.0})", "Неверный аргумент `percent` команды `set_ui_scale`"},
      {R"({"percent": "125"})", "Неверный аргумент `percent` команды `set_ui_scale`"},
      {R"({"percent": -100})", "Неверный аргумент `percent` команды `set_ui_scale`"},
  };
  for (const auto& [args, sentence] : refused) {
    auto answer = call("set_ui_scale", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with(sentence)) << answer.error();
  }
  // Runs whatever a refused call might have posted. Without this the empty list would prove
  // nothing.
  shell_.run_posted();
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_EQ(settings().ui_scale, 175u);
}

TEST_F(CommandsTest, ScaleChangesInQuickSuccessionLeaveTheWindowAtTheLastStored) {
  ASSERT_TRUE(call("set_ui_scale", R"({"percent": 125})"));
  ASSERT_TRUE(call("set_ui_scale", R"({"percent": 150})"));
  shell_.run_posted();
  // Each call posts one zoom, and the posted work reads the stored scale when it runs instead of
  // carrying its own number. Both run after 150 was stored, so 1.5 appears twice and 1.25 not at
  // all.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"set_zoom 1.5", "set_zoom 1.5"}));
}

TEST_F(CommandsTest, AScaleNotStoredLeavesTheOldScale) {
  block("settings.json");
  EXPECT_FALSE(call("set_ui_scale", R"({"percent": 125})"));
  shell_.run_posted();
  EXPECT_TRUE(shell_.calls.empty());
  // 100 is the default. The scale in memory changes only if the file could be written, so the two
  // do not drift apart.
  EXPECT_EQ(settings().ui_scale, 100u);
}

TEST_F(CommandsTest, ThemeIsStoredThenAppliedOrLeftAsItWas) {
  auto stored_theme = [&] {
    return state::read_settings_value(
               json::parse(kvtest::read_file(dir_ / "settings.json")).value())
        ->ui_theme;
  };
  // Variant names are compared with their case, so Dark is not a theme.
  EXPECT_TRUE(call("set_ui_theme", R"({"theme": "Dark"})")
                  .error()
                  .starts_with("Неверный аргумент `theme` команды `set_ui_theme`"));
  EXPECT_EQ(call("set_ui_theme", R"({"theme": "dark"})").value(), R"("dark")");
  // Storing the same theme again is no error and posts the window change once more, hence the two
  // entries below.
  EXPECT_EQ(call("set_ui_theme", R"({"theme": "dark"})").value(), R"("dark")");
  EXPECT_EQ(stored_theme(), state::UiTheme::dark);
  shell_.run_posted();
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"set_theme dark", "set_theme dark"}));

  shell_.calls.clear();
  block("settings.json");
  EXPECT_FALSE(call("set_ui_theme", R"({"theme": "light"})"));
  shell_.run_posted();
  EXPECT_TRUE(shell_.calls.empty());
  // The write failed, so memory keeps the theme that was stored last.
  EXPECT_EQ(settings().ui_theme, state::UiTheme::dark);
}

// The shelf has a lock of its own beside the main lock. The queue helpers take it themselves, so
// call them while not holding it.
class ShelfCommands : public CommandsTest {
 protected:
  // Puts prompts with the ids 0 to count - 1 straight into the queue, without going through a
  // command.
  void queue_prompts(std::size_t count) {
    std::lock_guard lock(state().shelf->lock);
    for (std::size_t i = 0; i < count; ++i) {
      polka::push_prompt(state().shelf->voice_queue, {.id = std::to_string(i)}, 1000);
    }
  }

  std::size_t queued() {
    std::lock_guard lock(state().shelf->lock);
    return state().shelf->voice_queue.size();
  }

  polka::Config config() { return polka::get_polka_config(*state().shelf); }
};

TEST_F(ShelfCommands, SaveWritesTheFileAndMissingKeysTakeTheDefaults) {
  // The config below names no browser, and Edge is the only one the test installs.
  browsers_->installed["edge"] = "/usr/bin/microsoft-edge";
  EXPECT_EQ(call("save_polka", R"({"config": {"poll_seconds": 60}})").value(), "null");
  // Compared byte for byte, so the key order, the indent of two spaces and the missing line break
  // at the end are fixed as well.
  EXPECT_EQ(kvtest::read_file(dir_ / "polka-settings.json"),
            "{\n  \"enabled\": true,\n  \"voice\": true,\n  \"voice_source\": \"ozon\",\n"
            "  \"poll_seconds\": 60,\n  \"browser\": \"edge\",\n  \"launch_browser\": true\n}");
  EXPECT_EQ(config().browser, polka::Browser::edge);
  EXPECT_EQ(config().poll_seconds, 60u);
}

TEST_F(ShelfCommands, RefusedConfigsWriteNothing) {
  // 45 is a readable number but not one of the offered 30, 60 and 120, so it gets its own
  // sentence. The other cases fail as arguments. A null is refused although a missing key would
  // take its default.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"config": {"poll_seconds": 45}})",
       "Выберите проверку раз в 30 секунд, минуту или две минуты."},
      {R"({"config": {"pollSeconds": 30}})", "Неверный аргумент `config` команды `save_polka`"},
      {R"({"config": {"voice": true, "voice": false}})",
       "Неверный аргумент `config` команды `save_polka`"},
      {R"({"config": {"voice_source": "Windows"}})",
       "Неверный аргумент `config` команды `save_polka`"},
      {R"({"config": {"enabled": null}})", "Неверный аргумент `config` команды `save_polka`"},
      {R"({"config": []})", "Неверный аргумент `config` команды `save_polka`"},
  };
  for (const auto& [args, sentence] : cases) {
    auto answer = call("save_polka", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with(sentence)) << answer.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "polka-settings.json"));
}

TEST_F(ShelfCommands, SwitchingTheVoiceAwayEmptiesTheWaitingPrompts) {
  queue_prompts(3);
  // The keys left out take their defaults, so the voice stays on with ozon as its source and the
  // prompts go on waiting.
  ASSERT_TRUE(call("save_polka", R"({"config": {"poll_seconds": 120, "browser": "yandex"}})"));
  EXPECT_EQ(queued(), 3u);
  ASSERT_TRUE(call("save_polka", R"({"config": {"voice_source": "windows"}})"));
  EXPECT_EQ(queued(), 0u);
  queue_prompts(2);
  // The source is windows before and after this save, so the queue is also emptied when only the
  // assistant is switched off.
  ASSERT_TRUE(call("save_polka", R"({"config": {"voice_source": "windows", "enabled": false}})"));
  EXPECT_EQ(queued(), 0u);

  queue_prompts(2);
  block("polka-settings.json");
  EXPECT_FALSE(call("save_polka", R"({"config": {"voice": false}})"));
  EXPECT_EQ(queued(), 2u);
  // The config is still the one from the save before, which had enabled set to false. The refused
  // one left that key out and would have turned it back to true.
  EXPECT_FALSE(config().enabled);
}

TEST_F(ShelfCommands, VoiceTestThroughTheOzonPageIsQueued) {
  const std::int64_t before = platform::unix_now();
  // Nothing was saved before, so the default source ozon applies. The command only queues a prompt
  // and answers without waiting for any sound.
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": true})").value(),
            R"("Отправлено в Ozon. Если его голос недоступен, прозвучит голос Windows.")");
  // Held to the end of the test, because prompt refers into the queue.
  std::lock_guard lock(state().shelf->lock);
  ASSERT_EQ(state().shelf->voice_queue.size(), 1u);
  const polka::PendingPrompt& prompt = state().shelf->voice_queue.front();
  EXPECT_EQ(prompt.title, "Проверка голоса");
  EXPECT_EQ(prompt.message, "");
  EXPECT_TRUE(prompt.urgent);
  EXPECT_TRUE(prompt.speech.starts_with("Внимание. Товар на Ozon Полке ещё не обработан."));
  // A UUID as text has 36 characters: 32 hex digits and four hyphens.
  EXPECT_EQ(prompt.id.size(), 36u);
  EXPECT_GE(prompt.at, before);
  // The prompt may be spoken for 15 seconds from the time it was queued.
  EXPECT_EQ(prompt.deadline, prompt.at + 15);
  EXPECT_FALSE(prompt.handed_out);
  // The system voice stays silent, since the prompt is left to the page.
  EXPECT_TRUE(speech_->spoken.empty());
}

TEST_F(ShelfCommands, VoiceTestWithAFullQueueFailsAndIsDropped) {
  // Eight prompts are as many as the queue takes.
  queue_prompts(8);
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": false})").error(),
            "Очередь голоса заполнена. Повторите проверку позже.");
  std::lock_guard lock(state().shelf->lock);
  ASSERT_EQ(state().shelf->voice_queue.size(), 8u);
  // The ids run from 0 to 7, so 7 at the end shows that the new prompt was dropped and did not
  // push out an old one.
  EXPECT_EQ(state().shelf->voice_queue.back().id, "7");
}

TEST_F(ShelfCommands, VoiceTestWithTheSystemVoiceSpeaksAtOnce) {
  // The voice is switched off here, yet the test command speaks all the same: the source alone
  // decides which way it goes.
  ASSERT_TRUE(call("save_polka", R"({"config": {"voice_source": "windows", "voice": false}})"));
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": false})").value(),
            R"("Проверка голоса Windows завершена")");
  EXPECT_EQ(speech_->spoken,
            std::vector<std::string>{"Новый товар на Ozon Полке. Подготовьте его к отправке."});
  EXPECT_EQ(queued(), 0u);

  // Each kind of failure has a sentence of its own: no voice to use at all, or a voice that could
  // not be played.
  speech_->failure = platform::SpeechFailure::unavailable;
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": true})").error(), "Голос Windows недоступен.");
  speech_->failure = platform::SpeechFailure::failed;
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": true})").error(),
            "Не удалось воспроизвести голос. Проверьте устройство вывода звука Windows.");
  EXPECT_TRUE(call("test_polka_voice", R"({"urgent": "true"})")
                  .error()
                  .starts_with("Неверный аргумент `urgent` команды `test_polka_voice`"));
}

// A voice whose engine breaks down in the middle of a speech.
class BrokenSpeech final : public platform::Speech {
 public:
  // Throws where the fake would return a SpeechFailure, so the error takes the path for the
  // unexpected.
  std::expected<void, platform::SpeechFailure> speak(std::string_view) override {
    throw std::runtime_error("espeak: engine lost");
  }
};

TEST_F(ShelfCommands, AWorkThatEndsAbnormallyFailsOnlyItsOwnCall) {
  ASSERT_TRUE(call("save_polka", R"({"config": {"voice_source": "windows"}})"));
  // The dispatcher was built before this, so the swap takes effect only because it works on the
  // fixture's services_ and not on a copy.
  services_.speech = std::make_shared<BrokenSpeech>();
  // The exception is caught on the command's own thread and its text goes into the answer. If it
  // left the thread, it would end the whole process.
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": false})").error(),
            "Команда `test_polka_voice` завершилась сбоем: espeak: engine lost");
  // The speech lock it held is free again.
  services_.speech = speech_;
  // If the lock were still held, this call would wait for ever and hang the test.
  EXPECT_EQ(call("test_polka_voice", R"({"urgent": false})").value(),
            R"("Проверка голоса Windows завершена")");
}

// Adds a real checks folder with one PDF in it to the job helpers.
class TestResult : public JobCommands {
 protected:
  void SetUp() override {
    // The override replaces the base version, so without this call there would be no state and no
    // dispatcher.
    JobCommands::SetUp();
    std::filesystem::create_directory(checks_);
    kvtest::write_file(checks_ / "label.pdf", "%PDF");
  }

  // The folder is a member of the base class, so it already exists when this path is made from it.
  const std::filesystem::path checks_ = dir_ / "wb-checks";
};

TEST_F(TestResult, OpensAFileOfTheChecksFolder) {
  add_job("ok", "test", state::JobStatus::saved, (checks_ / "label.pdf").string());
  // This path leaves the folder and comes back, so it differs as text but leads to the same file.
  add_job("roundabout", "test", state::JobStatus::saved,
          (checks_ / ".." / "wb-checks" / "label.pdf").string());
  EXPECT_EQ(call("open_test_result", R"({"id": "ok"})").value(), "null");
  EXPECT_EQ(call("open_test_result", R"({"id": "roundabout"})").value(), "null");
  // The launcher receives the resolved path, so both jobs must lead to the same call. Resolving it
  // here as well covers links in the temporary folder's own path.
  const std::string canonical = std::filesystem::canonical(checks_ / "label.pdf").string();
  EXPECT_EQ(launcher_->calls, (std::vector<platform::FakeLauncher::Call>{
                                  {"folder", "", canonical}, {"folder", "", canonical}}));

  // The launcher's own message is passed on unchanged.
  launcher_->failure = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_test_result", R"({"id": "ok"})").error(),
            "No such file or directory (os error 2)");
}

TEST_F(TestResult, RefusesEverythingElse) {
  // A PDF beside the checks folder, so a right suffix in the wrong place is tried too.
  kvtest::write_file(dir_ / "label.pdf", "%PDF");
  kvtest::write_file(checks_ / "run.sh", "#!/bin/sh");
  // A folder with the suffix of a PDF, so the name alone does not make it a file to open.
  std::filesystem::create_directory(checks_ / "folder.pdf");
  std::vector<std::string> refused = {"outside", "script", "folder", "missing", "relative"};
#ifndef _WIN32  // Windows lets only an administrator (or developer mode) make symbolic links
  // The link lies in the checks folder but its target does not, so the place of the link must not
  // count.
  std::filesystem::create_symlink(dir_ / "label.pdf", checks_ / "link.pdf");
  // The alias leads to the very file that is accepted under its direct path. It is refused because
  // the way to it goes through a link.
  std::filesystem::create_directory_symlink(checks_, dir_ / "alias");
  refused.insert(refused.end(), {"link", "aliased"});
#endif
  add_job("none", "test", state::JobStatus::saved);
  add_job("outside", "test", state::JobStatus::saved, (dir_ / "label.pdf").string());
  add_job("script", "test", state::JobStatus::saved, (checks_ / "run.sh").string());
  add_job("folder", "test", state::JobStatus::saved, (checks_ / "folder.pdf").string());
  // This job and aliased are added on Windows too, where their links do not exist, and the list of
  // refused ids leaves them out there.
  add_job("link", "test", state::JobStatus::saved, (checks_ / "link.pdf").string());
  add_job("missing", "test", state::JobStatus::saved, (checks_ / "gone.pdf").string());
  add_job("relative", "test", state::JobStatus::saved, "wb-checks/label.pdf");
  add_job("aliased", "test", state::JobStatus::saved, (dir_ / "alias" / "label.pdf").string());

  // An unknown job and a job without an output share one sentence. A job whose path does not
  // qualify gets the other one, checked in the loop below.
  EXPECT_EQ(call("open_test_result", R"({"id": "unknown"})").error(), "Тестовый PDF не найден.");
  EXPECT_EQ(call("open_test_result", R"({"id": "none"})").error(), "Тестовый PDF не найден.");
  for (const std::string& id : refused) {
    EXPECT_EQ(call("open_test_result", "{\"id\": \"" + id + "\"}").error(),
              "Файл тестовой этикетки не найден.")
        << id;
  }
  // A refusal has to come before the launcher is asked, not from it.
  EXPECT_TRUE(launcher_->calls.empty());
}

#ifndef _WIN32
// Uses JobCommands because TestResult would already have made a real folder under the name that
// must be a link here.
TEST_F(JobCommands, TestResultRefusesAChecksFolderThatLinksElsewhere) {
  std::filesystem::create_directory(dir_ / "elsewhere");
  kvtest::write_file(dir_ / "elsewhere" / "label.pdf", "%PDF");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "wb-checks");
  add_job("linked", "test", state::JobStatus::saved, (dir_ / "wb-checks" / "label.pdf").string());
  // By its name the file lies in the checks folder, but the folder itself is a link, so the path
  // is refused.
  EXPECT_EQ(call("open_test_result", R"({"id": "linked"})").error(),
            "Файл тестовой этикетки не найден.");
  EXPECT_TRUE(launcher_->calls.empty());
}
#endif

TEST_F(CommandsTest, SaveSettingsStoresTheProfilesButKeepsTheirOwnCommandsFields) {
  ASSERT_EQ(call("set_ui_theme", R"({"theme": "dark"})").value(), R"("dark")");
  EXPECT_EQ(call("save_settings", R"({"settings": {"ui_theme": "light", "auto_print": false,
                 "profiles": {"wb": {"width_mm": 70, "dpi": 300}}}})")
                .value(),
            "null");
  const state::Settings stored = settings();
  EXPECT_FALSE(stored.auto_print);
  // The light theme in the argument is accepted but not stored, so saving the settings cannot undo
  // what set_ui_theme chose.
  EXPECT_EQ(stored.ui_theme, state::UiTheme::dark);
  EXPECT_EQ(stored.profiles.wb.width_mm, 70.0);
  EXPECT_EQ(stored.profiles.wb.dpi, 300u);
  // Compares the whole settings, so the file and the memory must agree in the fields not named
  // above as well.
  EXPECT_EQ(
      state::read_settings_value(json::parse(kvtest::read_file(dir_ / "settings.json")).value()),
      stored);
}

TEST_F(CommandsTest, SaveSettingsRefusals) {
  // The values are checked as strictly as by the single commands: 120 is refused as a scale here
  // too. An error in a profile begins with the title of that profile, and a repeated key is found
  // at any depth shown here.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"settings": {"ui_scale": 120}})",
       "Выберите масштаб интерфейса от 100% до 200% из списка."},
      {R"({"settings": {"profiles": {"ozon": {"dpi": 100}}}})",
       "Этикетки Ozon · ячейки и потоки: Выберите разрешение 203, 300 или 600 dpi."},
      {R"({"settings": {"theme": "dark"}})",
       "Неверный аргумент `settings` команды `save_settings`: unknown field `theme`"},
      {R"({"settings": {"profiles": {"wb": {"dpi": 203, "dpi": 300}}}})",
       "Неверный аргумент `settings` команды `save_settings`: duplicate field `dpi`"},
      {R"({"settings": {"auto_print": false, "auto_print": true}})",
       "Неверный аргумент `settings` команды `save_settings`: duplicate field `auto_print`"},
      {R"({"settings": {"wb_source": "Window"}})",
       "Неверный аргумент `settings` команды `save_settings`: unknown variant"},
  };
  for (const auto& [args, sentence] : cases) {
    auto answer = call("save_settings", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with(sentence)) << answer.error();
  }
  // Each case was refused as a whole, so the settings still equal the defaults and no field of a
  // bad argument got through.
  EXPECT_EQ(settings(), state::Settings{});
}

TEST_F(CommandsTest, SetPrinterChecksTheNameAgainstTheSpooler) {
  spooler_->names = {"Zebra", "Принтер"};
  EXPECT_EQ(call("set_printer", R"({"printer": "Принтер"})").value(), "null");
  EXPECT_EQ(settings().printer, "Принтер");
  // The chosen printer is also written into the profiles, not just into the common setting.
  EXPECT_EQ(settings().profiles.wb.printer, "Принтер");

  // The name must match the spooler's with its case.
  EXPECT_EQ(call("set_printer", R"({"printer": "zebra"})").error(),
            "Этот принтер не найден в Windows. Обновите список.");
  // 513 letters get a different sentence from an unknown printer, so the form of the name is
  // judged apart from the search.
  EXPECT_EQ(call("set_printer", "{\"printer\": \"" + std::string(513, 'a') + "\"}").error(),
            "Некорректное имя принтера.");
  // A missing key, a null and a number are all argument errors. Only an empty text clears the
  // printer, as the end of the test shows.
  for (const char* args : {"{}", R"({"printer": null})", R"({"printer": 5})"}) {
    EXPECT_TRUE(call("set_printer", args)
                    .error()
                    .starts_with("Неверный аргумент `printer` команды `set_printer`"))
        << args;
  }
  EXPECT_EQ(settings().printer, "Принтер");

  // Drops the calls of the earlier lookups, so that the empty list at the end speaks for the last
  // command alone.
  spooler_->calls.clear();
  // An empty name means no printer. It is stored in the settings and the profiles without asking
  // the spooler.
  EXPECT_EQ(call("set_printer", R"({"printer": ""})").value(), "null");
  EXPECT_EQ(settings().printer, "");
  EXPECT_EQ(settings().profiles.ozon.printer, "");
  EXPECT_TRUE(spooler_->calls.empty());
}

TEST_F(CommandsTest, SaveOzonAssistant) {
  EXPECT_EQ(call("save_ozon_assistant", R"({"config": {"voice_pause_ms": 50}})").error(),
            "Пауза озвучивания: от 100 до 1500 мс.");
  EXPECT_TRUE(call("save_ozon_assistant", R"({"config": {"auto_tare": true, "auto_tare": false}})")
                  .error()
                  .starts_with("Неверный аргумент `config` команды `save_ozon_assistant`"));
  EXPECT_TRUE(call("save_ozon_assistant", R"({"config": {"autoTare": false}})")
                  .error()
                  .starts_with("Неверный аргумент `config` команды `save_ozon_assistant`"));
  // None of the refused configs changed a field, so the assistant still has its defaults.
  EXPECT_EQ(settings().ozon_assistant, state::OzonAssistant{});

  EXPECT_EQ(call("save_ozon_assistant", R"({"config": {"scanner_focus": false}})").value(), "null");
  // The pause was not sent and takes its default of 250 ms, which lies within the allowed 100 to
  // 1500.
  EXPECT_EQ(settings().ozon_assistant,
            (state::OzonAssistant{.scanner_focus = false, .voice_pause_ms = 250}));
}

}  // namespace
}  // namespace app
