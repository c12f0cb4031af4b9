// Start-up from the data folder: settings forms, interrupted jobs, clients and the native token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "state/app_state.h"
#include "support/testing.h"

namespace {

using kvtest::read_file;
using kvtest::TempDir;
using kvtest::write_file;

// Starts the application state from prepared data folders and checks both what
// state::load_app_state returns and what it leaves on disk. A test fills a temporary folder by
// hand or from a named fixture, loads it, then compares the shared state and the files with the
// values it expects. Refusals come back as text, and a damaged file must keep its bytes. The order
// of loading shows in the files: refused settings leave no jobs.json, while a refused shelf file
// is met after jobs.json has been written.
void copy_fixture(const std::string& name, const std::filesystem::path& to) {
  std::filesystem::copy(kvtest::fixtures_dir() / "state" / name, to,
                        std::filesystem::copy_options::recursive);
}

// The sentence expected for settings, token, clients and updater files alike; the path goes in as
// UTF-8, like the text around it.
std::string unreadable(const std::filesystem::path& path) {
  return "Не удалось прочитать " + platform::utf8_of(path) + ". Сохраните файл для восстановления.";
}

#ifndef _WIN32  // on Windows the user profile's access list keeps them the user's own
// 0777 cuts off the file type, which st_mode also holds, so a folder compares as plain 0700. If
// stat fails, the zeroed info gives 0, which equals no expected mode.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}
#endif

// Lowercase only, which tells a generated token from the 64 letters Z that NativeAuthToken expects
// to be kept.
bool is_hex64(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(LoadAppState, EmptyFolderGivesDefaultsAndWritesTheFiles) {
  TempDir dir;
  // Neither "nested" nor "Kavitel" exists yet: the start has to create the whole path.
  const auto data = dir / "nested" / "Kavitel";
  auto state = state::load_app_state(data, false);
  ASSERT_TRUE(state) << state.error();

  state::Settings defaults;
  defaults.profiles = state::default_print_profiles();
  state::normalize_profiles(defaults);
  EXPECT_EQ((*state)->shared.settings, defaults);
  EXPECT_EQ(read_file(data / "settings.json"), state::settings_json_text(defaults));
  EXPECT_EQ(read_file(data / "jobs.json"), "[]");
  EXPECT_TRUE(is_hex64((*state)->native_auth_token));
  EXPECT_EQ(read_file(data / "native-auth.json"), "\"" + (*state)->native_auth_token + "\"");
  EXPECT_FALSE(std::filesystem::exists(data / "settings-v0.1.backup.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "clients.json"));
  EXPECT_TRUE((*state)->shared.clients.empty());
  EXPECT_EQ((*state)->shared.wb_status, "Не подключён");
#ifndef _WIN32
  // The token file and the folder holding it are the owner's alone.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "native-auth.json"), 0600u);
#endif
}

// Temporary copies that a crash left behind are removed; any other name is left alone.
TEST(LoadAppState, RemovesTemporaryCopiesLeftByAnInterruptedWrite) {
  TempDir dir;
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The removed form is a known file's stem, a dot, a uuid in lowercase groups of 8-4-4-4-12 and
  // ".tmp".
  const std::vector<std::string> leftovers = {
      "settings." + uuid + ".tmp",
      "jobs." + uuid + ".tmp",
      "clients." + uuid + ".tmp",
      "polka-state." + uuid + ".tmp",
      "update-settings." + uuid + ".tmp",
      "Kavitel-Ozon-extension." + uuid + ".tmp"};  // the extension's archive
  const std::vector<std::string> others = {
      "notes." + uuid + ".tmp",      // not one of the data files
      "jobs." + uuid + ".tmp.keep",  // more after the suffix
      // Not the form written; another uuid, as names on Windows ignore letter case.
      "jobs.1F8FAD5B-D9CB-469F-A165-70867728950E.tmp",
      "jobs.0f8fad5b-d9cb-469f-a165-70867728950.tmp",   // one digit short
      "jobs.0f8fad5bxd9cb-469f-a165-70867728950e.tmp",  // no hyphen
      "xjobs." + uuid + ".tmp", "jobs.json.tmp"};
  for (const auto& name : leftovers) write_file(dir / name, "[");
  for (const auto& name : others) write_file(dir / name, "[");
  // Named in the same form, but a folder, which must outlive the clean-up.
  std::filesystem::create_directory(dir / ("native-host." + uuid + ".tmp"));  // a folder

  auto state = state::load_app_state(dir.path(), true);
  ASSERT_TRUE(state) << state.error();
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("native-host." + uuid + ".tmp")));
  EXPECT_EQ(read_file(dir / "jobs.json"), "[]");
}

TEST(LoadAppState, UnreadableSettingsStopTheStartAndStayUntouched) {
  // An empty file is not taken for a missing one, and a byte order mark in front of a valid object
  // is refused as well.
  for (const std::string bytes : {"", "   ", "{\"profiles\": {}", "\xEF\xBB\xBF{}"}) {
    TempDir temp;
    // A user folder outside ASCII: the sentence names the file as the user reads its name.
    const auto dir = temp.path() / platform::path_from_utf8("Оператор ПВЗ");
    write_file(dir / "settings.json", bytes);
    auto state = state::load_app_state(dir, false);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), unreadable(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), bytes);
    // Settings are read before the job list is written and before a backup is made, so a refusal
    // here leaves neither file.
    EXPECT_FALSE(std::filesystem::exists(dir / "jobs.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings-v0.1.backup.json"));
  }
}

TEST(LoadAppState, MalformedFixtureStopsTheStart) {
  TempDir dir;
  copy_fixture("malformed", dir.path());
  const std::string before = read_file(dir / "settings.json");
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), unreadable(dir / "settings.json"));
  EXPECT_EQ(read_file(dir / "settings.json"), before);
}

// Both "{}" and the later file with only a printer lack the "profiles" key that the current form
// has. The first such file is backed up, then replaced by the current form.
TEST(LoadAppState, EmptyObjectIsTheOlderFormWithItsBackupWrittenOnce) {
  TempDir dir;
  copy_fixture("older-empty", dir.path());
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(read_file(dir / "settings-v0.1.backup.json"), "{}");
  const state::Settings& settings = (*state)->shared.settings;
  // The older form has one set of label settings, which is copied into all three profiles.
  EXPECT_EQ(settings.profiles.ozon, settings.profiles.wb);
  EXPECT_EQ(settings.profiles.ozon, settings.profiles.ozon_shelf);
  EXPECT_TRUE(settings.auto_print);
  EXPECT_FALSE(settings.wb_enabled);
  EXPECT_EQ(read_file(dir / "settings.json"), state::settings_json_text(settings));

  // A second start meets the current form and leaves the backup alone; a later older-form file
  // does not replace the first backup either.
  write_file(dir / "settings.json", "{\"printer\": \"Other\"}");
  ASSERT_TRUE(state::load_app_state(dir.path(), false));
  EXPECT_EQ(read_file(dir / "settings-v0.1.backup.json"), "{}");
}

TEST(LoadAppState, OlderFormWithDatabaseTurnsToDatabaseSource) {
  TempDir dir;
  copy_fixture("older-wb-db", dir.path());
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_TRUE(state) << state.error();
  const state::Settings& settings = (*state)->shared.settings;
  // The database path in the older file decides the source and marks WB as configured; whether it
  // is enabled is a setting of its own.
  EXPECT_EQ(settings.wb_source, state::WbSource::database);
  EXPECT_TRUE(settings.wb_configured);
  EXPECT_FALSE(settings.wb_enabled);  // "yes" is not a boolean
  EXPECT_FALSE(settings.auto_print);
  EXPECT_EQ(settings.wb_db, "C:\\WB\\data.db");
  EXPECT_EQ(settings.printer, "Label");
  EXPECT_EQ(settings.profiles.ozon.width_mm, 40.0);
  EXPECT_EQ(settings.profiles.ozon, settings.profiles.wb);
  EXPECT_EQ(settings.profiles.ozon, settings.profiles.ozon_shelf);
  EXPECT_TRUE(settings.profiles.ozon.rotate);
  // The backup holds the parsed value with its keys sorted.
  EXPECT_THAT(read_file(dir / "settings-v0.1.backup.json"),
              testing::StartsWith("{\n  \"auto_print\": false,\n  \"code_mode\": \"qr_left\""));
  auto reread = state::read_settings_value(*json::parse(read_file(dir / "settings.json")));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, settings);
}

TEST(LoadAppState, CurrentFormWithoutPrinterTakesTheFirstProfilePrinter) {
  TempDir dir;
  copy_fixture("current-no-printer", dir.path());
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_TRUE(state) << state.error();
  const state::Settings& settings = (*state)->shared.settings;
  EXPECT_EQ(settings.printer, "Label");  // ozon is empty, wb comes before ozon_shelf
  // The printer found also fills the profiles: ozon's was empty in the file.
  EXPECT_EQ(settings.profiles.ozon.printer, "Label");
  EXPECT_EQ(settings.profiles.ozon_shelf.printer, "Label");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings-v0.1.backup.json"));
}

// A key that is dropped silently would be lost when the settings are next written, so the start
// refuses it and names it.
TEST(LoadAppState, UnknownSettingsKeyStopsTheStart) {
  TempDir dir;
  copy_fixture("current-unknown-key", dir.path());
  const std::string before = read_file(dir / "settings.json");
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error(), testing::HasSubstr("unknown field `theme`"));
  EXPECT_EQ(read_file(dir / "settings.json"), before);
}

TEST(LoadAppState, SettingsOutOfLimitsStopTheStart) {
  TempDir dir;
  // Sound JSON in the current form: 120 lies between 100 and 200 but is not one of the listed
  // scales, so the range alone does not decide.
  write_file(dir / "settings.json", "{\"profiles\": {}, \"ui_scale\": 120}");
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Выберите масштаб интерфейса от 100% до 200% из списка.");
}

TEST(LoadAppState, PrintingJobBecomesUncertainOnDisk) {
  TempDir dir;
  state::Job printing;
  printing.request.id = "a";
  printing.request.value = "12";
  printing.request.source = "ozon";
  printing.created_at = 100;
  printing.status = state::JobStatus::printing;
  printing.detail = "Передаём";
  // Copied with its detail text, so the comparison below shows that only the printing job has its
  // status and detail changed.
  state::Job queued = printing;
  queued.request.id = "b";
  queued.status = state::JobStatus::queued;
  ASSERT_TRUE(state::write_jobs_json(dir / "jobs.json", std::vector<state::Job>{printing, queued}));

  auto state = state::load_app_state(dir.path(), false);
  ASSERT_TRUE(state) << state.error();
  // Whether the label came out is unknown after a crash, so the job is neither queued again nor
  // called submitted. Saving this at once keeps a later start from meeting "printing" again.
  state::Job uncertain = printing;
  uncertain.status = state::JobStatus::uncertain;
  uncertain.detail = "Приложение закрылось во время передачи. Проверьте этикетку перед повтором.";
  const std::vector<state::Job> expected{uncertain, queued};
  EXPECT_EQ((*state)->shared.jobs, expected);
  EXPECT_EQ(read_file(dir / "jobs.json"), state::jobs_json_text(expected));
}

struct TokenCase {
  const char* name;
  std::string file;  // empty: no file
  bool kept;
};

// Length and ASCII decide, not hex digits: 64 letters Z are kept, 63 letters a are replaced.
TEST(LoadAppState, NativeAuthToken) {
  const std::string ascii64(64, 'Z');
  std::string cyrillic64;
  // Each letter takes two bytes in UTF-8, so this is 64 characters but 128 bytes.
  for (int i = 0; i < 64; ++i) cyrillic64 += "ж";
  const TokenCase cases[] = {
      {"missing", "", false},
      {"63 characters", "\"" + std::string(63, 'a') + "\"", false},
      {"64 ASCII characters", "\"" + ascii64 + "\"", true},
      {"64 Cyrillic letters", "\"" + cyrillic64 + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.file.empty()) write_file(dir / "native-auth.json", c.file);
    auto state = state::load_app_state(dir.path(), false);
    ASSERT_TRUE(state) << state.error();
    const std::string& token = (*state)->native_auth_token;
    if (c.kept) {
      EXPECT_EQ(token, ascii64);
    } else {
      EXPECT_TRUE(is_hex64(token)) << token;
    }
    EXPECT_EQ(read_file(dir / "native-auth.json"), "\"" + token + "\"");
  }
}

TEST(LoadAppState, NativeAuthTokenThatIsNoStringStopsTheStart) {
  // Unlike a string of the wrong length, which is replaced, these do not parse as one JSON string:
  // a number, an empty file and two values in a row.
  for (const std::string bytes : {"12345", "", "\"a\" \"b\""}) {
    TempDir dir;
    write_file(dir / "native-auth.json", bytes);
    auto state = state::load_app_state(dir.path(), false);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), unreadable(dir / "native-auth.json"));
    EXPECT_EQ(read_file(dir / "native-auth.json"), bytes);
  }
}

TEST(LoadAppState, ClientsAreReadButNeverWrittenAtStart) {
  TempDir dir;
  const std::string clients =
      "[{\"id\": \"abc\", \"name\": \"Chrome\", \"token\": \"t\", \"paired_at\": 5, \"note\": 1}]";
  // The unknown key "note" is accepted here, unlike in the settings, and survives because the file
  // is not written again.
  write_file(dir / "clients.json", clients);
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ((*state)->shared.clients.size(), 1u);
  EXPECT_EQ((*state)->shared.clients[0].token, "t");
  EXPECT_EQ(read_file(dir / "clients.json"), clients);

  // One entry without its name, token and date refuses the whole file; it is not skipped.
  write_file(dir / "clients.json", "[{\"id\": \"abc\"}]");
  auto broken = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), unreadable(dir / "clients.json"));
}

TEST(LoadAppState, ShelfAndUpdaterFilesStopTheStartLast) {
  TempDir dir;
  write_file(dir / "polka-settings.json", "{\"poll_seconds\": 45}");
  auto state = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Выберите проверку раз в 30 секунд, минуту или две минуты.");
  EXPECT_EQ(read_file(dir / "jobs.json"), "[]");  // written before the shelf part

  // Left in place, the shelf file could stop the start first and hide the updater's refusal.
  std::filesystem::remove(dir / "polka-settings.json");
  // A string for a boolean is refused here, while the older settings form reads it as false.
  write_file(dir / "update-settings.json", "{\"automatic\": \"no\"}");
  state = state::load_app_state(dir.path(), false);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), unreadable(dir / "update-settings.json"));
}

}  // namespace
