#include "datafiles/datafiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "json/utf8.h"
#include "platform/files.h"
#include "support/testing.h"

namespace {

using kvtest::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TemporaryName, ReplacesTheLastExtensionWithAUuid) {
  const std::string uuid = "0b7b3c1e-2f4a-4c5d-8e9f-001122334455";
  EXPECT_EQ(datafiles::temporary_path_for("/d/settings.json", uuid),
            "/d/settings." + uuid + ".tmp");
  EXPECT_EQ(datafiles::temporary_path_for("/d/settings-v0.1.backup.json", uuid),
            "/d/settings-v0.1.backup." + uuid + ".tmp");
  EXPECT_EQ(datafiles::temporary_path_for("/d/README", uuid), "/d/README." + uuid + ".tmp");
  EXPECT_EQ(datafiles::temporary_path_for("/d/.hidden", uuid), "/d/.hidden." + uuid + ".tmp");
}

TEST(WriteFileAtomic, CreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "a" / "b" / "jobs.json";
  ASSERT_TRUE(datafiles::write_file_atomic(target, "[]").has_value());
  ASSERT_TRUE(datafiles::write_file_atomic(target, "[1]").has_value());
  EXPECT_EQ(kvtest::read_file(target), "[1]");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"jobs.json"});
#ifndef _WIN32  // on Windows the user profile's access list keeps them the user's own
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // files may hold tokens
  ASSERT_EQ(stat((dir / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST(WriteFileAtomic, FailedMoveKeepsTargetAndRemovesTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "settings.json" / "inside");
  auto result = datafiles::write_file_atomic(dir / "settings.json", "{}");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json" / "inside"));
}

TEST(WriteSettingsFile, AFailureNamesTheFileBeforeTheSystemsText) {
  TempDir dir;
  const auto target = dir.path() / platform::path_from_utf8("Настройки") / "settings.json";
  std::filesystem::create_directories(target / "inside");
  auto result = datafiles::write_settings_file(target, "{}");
  ASSERT_FALSE(result.has_value());
  const std::string named = "Не удалось сохранить настройки в " + platform::utf8_of(target) + ": ";
  ASSERT_TRUE(result.error().starts_with(named)) << result.error();
  EXPECT_NE(result.error().find("(os error ", named.size()), std::string::npos) << result.error();
  ASSERT_TRUE(datafiles::write_settings_file(dir / "other.json", "{}"));
  EXPECT_EQ(kvtest::read_file(dir / "other.json"), "{}");
}

TEST(WriteJson, GenericValuesAreSortedAndStringsEscaped) {
  TempDir dir;
  auto value = json::parse(R"({"b":[],"a":{"y":1.0,"x":"Ж\n"}})");
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(datafiles::write_json_value_pretty(dir / "v.json", *value).has_value());
  EXPECT_EQ(kvtest::read_file(dir / "v.json"),
            "{\n  \"a\": {\n    \"x\": \"Ж\\n\",\n    \"y\": 1.0\n  },\n  \"b\": []\n}");
  ASSERT_TRUE(datafiles::write_json_string_pretty(dir / "s.json", "tok\x1f").has_value());
  EXPECT_EQ(kvtest::read_file(dir / "s.json"), "\"tok\\u001f\"");
}

TEST(ReadJsonFile, MissingUnreadableAndMalformedFiles) {
  TempDir dir;
  auto read = [&](const std::string& name) { return datafiles::read_json_value_file(dir / name); };
  auto missing = read("none.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  const std::string malformed[] = {"", "   ", "{} x", "\xEF\xBB\xBF{}", "[1,"};
  for (const auto& bytes : malformed) {
    kvtest::write_file(dir / "bad.json", bytes);
    auto result = read("bad.json");
    ASSERT_FALSE(result.has_value()) << bytes;
    EXPECT_EQ(result.error(), "Не удалось прочитать " + (dir / "bad.json").string() +
                                  ". Сохраните файл для восстановления.");
  }

  kvtest::write_file(dir / "latin1.json", "\"\xE9\"");
  EXPECT_EQ(read("latin1.json").error(), "stream did not contain valid UTF-8");

  std::filesystem::create_directory(dir / "folder.json");
  auto folder = read("folder.json");
  ASSERT_FALSE(folder.has_value());
#ifdef _WIN32
  const std::string is_a_folder = "(os error 5)";  // ERROR_ACCESS_DENIED
#else
  const std::string is_a_folder = "(os error 21)";  // EISDIR
#endif
  EXPECT_NE(folder.error().find(is_a_folder), std::string::npos) << folder.error();

  kvtest::write_file(dir / "ok.json", " \t\r\n{\"a\":1}\n");
  auto ok = read("ok.json");
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_EQ((*ok)->find("a")->as_unsigned(), 1u);
}

TEST(ReadJsonFile, PathBytesThatAreNotUtf8AreShownAsReplacementCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows paths are UTF-16: they have no bytes to be invalid";
#endif
  TempDir dir;
  const auto folder = dir / "d\xFF\xC3";
  std::filesystem::create_directory(folder);
  kvtest::write_file(folder / "bad.json", "");
  auto result = datafiles::read_json_value_file(folder / "bad.json");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Не удалось прочитать " + dir.path().string() +
                                "/d\xEF\xBF\xBD\xEF\xBF\xBD/bad.json. Сохраните файл для "
                                "восстановления.");
  EXPECT_TRUE(utf8::is_valid(result.error()));
}

// A data folder under a user named in Cyrillic: written through a temporary file beside the
// target, and named unchanged in the sentence of a file that does not read.
TEST(ReadJsonFile, CyrillicFolderIsWrittenAndNamedUnchanged) {
  TempDir dir;
  const std::string folder = platform::utf8_of(dir.path()) + "/Пользователи/Иван/Kavitel";
  const auto file = platform::path_from_utf8(folder) / "jobs.json";
  ASSERT_TRUE(datafiles::write_file_atomic(file, "{"));
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"jobs.json"});
  auto result = datafiles::read_json_value_file(file);
  ASSERT_FALSE(result.has_value());
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  EXPECT_EQ(result.error(), "Не удалось прочитать " + folder + separator +
                                "jobs.json. Сохраните файл для восстановления.");
}

TEST(ReadJsonFile, ARecordThatDoesNotReadIsMalformed) {
  TempDir dir;
  kvtest::write_file(dir / "n.json", "5");
  auto as_string = [](const json::Value& v) -> std::expected<std::string, std::string> {
    if (!v.is_string()) return std::unexpected(std::string("invalid type"));
    return v.as_string();
  };
  auto result = datafiles::read_json_file<std::string>(dir / "n.json", as_string);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("Сохраните файл для восстановления."), std::string::npos);
}

TEST(Utf8, RefusesOverlongSurrogatesAndTruncation) {
  EXPECT_TRUE(utf8::is_valid("Кавител 😀"));
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(utf8::is_valid(bad));
  }
}

// ---- Files kept current by a journal ----

TEST(Journal, RecordsFollowTheirFileUpToTheFirstThatIsNotWhole) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  ASSERT_TRUE(datafiles::append_records(file, std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  ASSERT_TRUE(datafiles::append_records(file, std::vector<std::string>{"{\"c\":3}"}));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "[1]");
  EXPECT_EQ(read->records, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  EXPECT_EQ(kvtest::read_file(file), "[1]");

  // What a crash may leave at the end: half a line, or bytes that are no record.
  const std::string whole = kvtest::read_file(dir / "jobs.journal");
  struct Tail {
    const char* name;
    std::string bytes;
    std::size_t kept;
  };
  for (const Tail& tail : std::vector<Tail>{{"half a line", "{\"d\":", 3},
                                            {"a line without its end", "{\"d\":4}", 3},
                                            {"zeros", std::string(8, '\0') + "\n{\"e\":5}\n", 3},
                                            {"not an object", "[4]\n{\"e\":5}\n", 3},
                                            {"a whole record", "{\"d\":4}\n", 4}}) {
    kvtest::write_file(dir / "jobs.journal", whole + tail.bytes);
    auto again = datafiles::read_journalled(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->records.size(), tail.kept) << tail.name;
  }
}

// Only a journal exactly as a checkpoint left it lets a reader keep the file as it is: anything
// after its first line, even bytes that are no record, must be folded away before more lines
// are appended, or the next line would join them.
TEST(Journal, StandsAtACheckpointOnlyWithNothingAfterItsFirstLine) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  EXPECT_TRUE(datafiles::read_journalled(file)->at_checkpoint);
  const std::string header = kvtest::read_file(dir / "jobs.journal");
  for (const std::string& tail :
       std::vector<std::string>{"{\"a\":1}\n", "{\"a\":", "\n", std::string(1, '\0')}) {
    kvtest::write_file(dir / "jobs.journal", header + tail);
    EXPECT_FALSE(datafiles::read_journalled(file)->at_checkpoint) << tail;
  }
  kvtest::write_file(dir / "jobs.journal", header.substr(0, header.size() - 1));
  EXPECT_FALSE(datafiles::read_journalled(file)->at_checkpoint) << "no line end";
  kvtest::write_file(dir / "jobs.journal", header);
  kvtest::write_file(file, "[2]");
  EXPECT_FALSE(datafiles::read_journalled(file)->at_checkpoint) << "another text";
  std::filesystem::remove(dir / "jobs.journal");
  EXPECT_FALSE(datafiles::read_journalled(file)->at_checkpoint) << "no journal";
}

// The text is handed to the parse while the journal is matched to it, on another thread for a
// large file, or (for a start) while a journal of its first line alone waits to be matched: what
// is read is the same whichever way it went.
TEST(Journal, ParsesTheTextWhileMatchingTheJournal) {
  for (std::size_t bytes : {std::size_t(3), std::size_t(3) << 20}) {
    SCOPED_TRACE(bytes);
    TempDir dir;
    const auto file = dir / "jobs.json";
    const std::string text = "\"" + std::string(bytes - 2, 'a') + "\"";
    // What the start reads agrees with what is read at once.
    const auto read = [&] {
      std::string parsed;
      auto journalled =
          datafiles::read_journalled(file, [&](std::string_view seen) { parsed = seen; });
      EXPECT_TRUE(journalled && journalled->text == parsed);
      std::string parsed_at_start;
      auto start = datafiles::read_journalled_start(
          file, [&](std::string_view seen) { parsed_at_start = seen; });
      EXPECT_TRUE(start && start->found && start->file_bytes == parsed_at_start.size());
      EXPECT_EQ(parsed_at_start, parsed);
      EXPECT_EQ(start->records, journalled->records);
      EXPECT_EQ(start->at_checkpoint.valid() && start->at_checkpoint.get(),
                journalled->at_checkpoint);
      return journalled.value_or(datafiles::JournalledText{});
    };
    ASSERT_TRUE(datafiles::write_checkpoint(file, text));
    EXPECT_TRUE(read().at_checkpoint);
    ASSERT_TRUE(datafiles::append_records(file, std::vector<std::string>{"{\"a\":1}"}));
    EXPECT_FALSE(read().at_checkpoint);
    EXPECT_EQ(read().records, std::vector<std::string>{"{\"a\":1}"});
    // A checkpoint cut short after the file was replaced: with records, and without.
    ASSERT_TRUE(datafiles::write_file_atomic(file, text + " "));
    EXPECT_TRUE(read().records.empty());
    EXPECT_FALSE(read().at_checkpoint);
    ASSERT_TRUE(datafiles::write_checkpoint(file, text));
    ASSERT_TRUE(datafiles::write_file_atomic(file, text + " "));
    EXPECT_FALSE(read().at_checkpoint);
    std::filesystem::remove(dir / "jobs.journal");
    EXPECT_EQ(read().text, text + " ");
    EXPECT_FALSE(datafiles::read_journalled_start(file, {})->at_checkpoint.valid());
  }
}

TEST(Journal, IsNeverReplayedOverAnotherText) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  ASSERT_TRUE(datafiles::append_records(file, std::vector<std::string>{"{\"a\":1}"}));
  // A checkpoint cut short after the file was replaced: the old journal stays behind.
  ASSERT_TRUE(datafiles::write_file_atomic(file, "[1,2]"));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "[1,2]");
  EXPECT_TRUE(read->records.empty());

  // No journal, or no file.
  std::filesystem::remove(dir / "jobs.journal");
  EXPECT_TRUE(datafiles::read_journalled(file)->records.empty());
  EXPECT_FALSE(datafiles::append_records(file, std::vector<std::string>{"{}"}));
  std::filesystem::remove(file);
  auto missing = datafiles::read_journalled(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->text);
}

// A checkpoint that appends went on beside: at each step a crash may end it, the file and the
// journal give the same records' effect.
TEST(Journal, ACheckpointBesideAppendsFollowsTheFileAtEveryStep) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  using Lines = std::vector<std::string>;
  const auto records = [&] { return datafiles::read_journalled(file).value().records; };
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[]"));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"a\":1}", "{\"b\":2}"}));
  // The new text holds "a"; "b" came after the state was taken, and is marked again.
  ASSERT_TRUE(datafiles::mark_checkpoint(file, "[\"a\"]", Lines{"{\"b\":2}"}));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"c\":3}"}));
  EXPECT_EQ(records(), (Lines{"{\"a\":1}", "{\"b\":2}", "{\"b\":2}", "{\"c\":3}"}));

  auto temporary = datafiles::write_temporary(file, "[\"a\"]");
  ASSERT_TRUE(temporary) << temporary.error();
  EXPECT_EQ(kvtest::read_file(file), "[]");
  EXPECT_EQ(records().size(), 4u);
  // The file in place, the journal not yet started anew.
  const std::string marked = kvtest::read_file(dir / "jobs.journal");
  ASSERT_TRUE(
      datafiles::end_checkpoint(file, *temporary, "[\"a\"]", Lines{"{\"b\":2}", "{\"c\":3}"}));
  EXPECT_FALSE(std::filesystem::exists(*temporary));
  EXPECT_EQ(records(), (Lines{"{\"b\":2}", "{\"c\":3}"}));
  kvtest::write_file(dir / "jobs.journal", marked);
  EXPECT_EQ(records(), (Lines{"{\"b\":2}", "{\"c\":3}"}));
}

}  // namespace
