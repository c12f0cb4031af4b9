#include "datafiles/datafiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "json/utf8.h"
#include "platform/files.h"
#include "platform/os_error.h"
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

#ifndef _WIN32
// A data file that the user made a link to a file elsewhere stays a link: the file it leads to is
// replaced, from beside it.
TEST(WriteFileAtomic, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  TempDir dir;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "elsewhere");
  kvtest::write_file(dir / "elsewhere" / "jobs.json", "[]");
  std::filesystem::create_symlink("../elsewhere/jobs.json", dir / "data" / "jobs.json");
  ASSERT_TRUE(datafiles::write_checkpoint(dir / "data" / "jobs.json", "[1]"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "data" / "jobs.json"));
  EXPECT_EQ(kvtest::read_file(dir / "elsewhere" / "jobs.json"), "[1]");
  EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"jobs.json"});
  EXPECT_EQ(names_in(dir / "data"), (std::vector<std::string>{"jobs.journal", "jobs.json"}));
  EXPECT_EQ(datafiles::read_journalled(dir / "data" / "jobs.json")->text, "[1]");
}
#endif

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

  // A file that does not read is named, the system's text after it.
  const auto unread = [&](const std::string& name, const std::string& system_text) {
    return "Не удалось прочитать " + (dir / name).string() + ": " + system_text +
           ". Сохраните файл для восстановления.";
  };
  kvtest::write_file(dir / "latin1.json", "\"\xE9\"");
  EXPECT_EQ(read("latin1.json").error(),
            unread("latin1.json", "stream did not contain valid UTF-8"));

  std::filesystem::create_directory(dir / "folder.json");
  auto folder = read("folder.json");
  ASSERT_FALSE(folder.has_value());
#ifdef _WIN32
  const int is_a_folder = 5;  // ERROR_ACCESS_DENIED
#else
  const int is_a_folder = 21;  // EISDIR
#endif
  EXPECT_EQ(folder.error(), unread("folder.json", platform::os_error_text(is_a_folder)));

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

using Lines = std::vector<std::string>;

// Every record is replayed unless its own line does not read: a changed byte, even one that
// leaves the line JSON, skips that line alone and is counted. A torn end, which a crash leaves
// of an append never acknowledged, is no damage.
TEST(Journal, SkipsOnlyTheLinesThatDoNotRead) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"a\":1}", "{\"b\":2}"}));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"c\":3}"}));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "[1]");
  EXPECT_EQ(read->records, (Lines{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  EXPECT_EQ(read->damaged, 0u);
  EXPECT_FALSE(read->of_another_text);
  EXPECT_EQ(kvtest::read_file(file), "[1]");

  const std::string whole = kvtest::read_file(dir / "jobs.journal");
  std::string changed = whole;
  changed[changed.find("{\"b\":2}") + 5] = '7';  // {"b":7}: JSON still
  kvtest::write_file(dir / "jobs.journal", changed);
  read = datafiles::read_journalled(file);
  EXPECT_EQ(read->records, (Lines{"{\"a\":1}", "{\"c\":3}"}));
  EXPECT_EQ(read->damaged, 1u);

  struct Tail {
    const char* name;
    std::string bytes;
    bool record_after;  // a whole record appended after the tail
    std::size_t kept;
    std::size_t damaged;
  };
  for (const Tail& tail : std::vector<Tail>{
           {"half a line", "{\"d\":", false, 3, 0},
           {"a line without its end", "0123456789abcdef {\"d\":4}", false, 3, 0},
           {"zeros", std::string(8, '\0') + "\n", true, 4, 1},
           {"not an object", "[4]\n", true, 4, 1},
           {"a checksum that does not match", "0123456789abcdef {\"d\":4}\n", true, 4, 1},
           {"a line of the former form", "{\"d\":4}\n", false, 4, 0},
           {"an empty line", "\n", true, 4, 0}}) {
    SCOPED_TRACE(tail.name);
    kvtest::write_file(dir / "jobs.journal", whole + tail.bytes);
    if (tail.record_after) {
      ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"e\":5}"}));
    }
    auto again = datafiles::read_journalled(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->records.size(), tail.kept);
    EXPECT_EQ(again->damaged, tail.damaged);
  }
}

// Journals written before lines carried checksums are read as they were, and lines of both
// forms may follow each other: a start that found its former journal at a checkpoint appends
// to it.
TEST(Journal, AJournalOfTheFormerFormIsRead) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  const std::string header = kvtest::read_file(dir / "jobs.journal");
  const std::string former_header = header.substr(header.find(' ') + 1);  // after its checksum
  ASSERT_TRUE(former_header.starts_with("{\"journal_of\":")) << header;
  kvtest::write_file(dir / "jobs.journal", former_header);
  EXPECT_TRUE(datafiles::read_journalled(file)->at_checkpoint);
  EXPECT_TRUE(datafiles::read_journalled_start(file, {})->at_checkpoint.get());

  kvtest::write_file(dir / "jobs.journal", former_header + "{\"a\":1}\n{\"b\":2}\n");
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"c\":3}"}));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->records, (Lines{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  EXPECT_FALSE(read->of_another_text);
  EXPECT_EQ(read->damaged, 0u);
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
    // The file re-saved by hand: with records, and without.
    ASSERT_TRUE(datafiles::write_file_atomic(file, text + " "));
    EXPECT_EQ(read().records, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_TRUE(read().of_another_text);
    EXPECT_FALSE(read().at_checkpoint);
    ASSERT_TRUE(datafiles::write_checkpoint(file, text));
    ASSERT_TRUE(datafiles::write_file_atomic(file, text + " "));
    EXPECT_FALSE(read().at_checkpoint);
    std::filesystem::remove(dir / "jobs.journal");
    EXPECT_EQ(read().text, text + " ");
    EXPECT_FALSE(datafiles::read_journalled_start(file, {})->at_checkpoint.valid());
  }
}

// "jobs.json" holding [1], its journal one record, {"a":1}.
std::filesystem::path journalled_file(const TempDir& dir) {
  const auto file = dir / "jobs.json";
  EXPECT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  EXPECT_TRUE(datafiles::append_records(file, Lines{"{\"a\":1}"}));
  return file;
}

// A journal beside a file that is not its text (re-saved or put back by hand, its first line
// changed) gives all its records, to be applied by what they name; so does a journal whose file
// is gone. Nothing is dropped for want of a match.
TEST(Journal, AJournalOfAnotherTextGivesAllItsRecords) {
  TempDir dir;
  const auto file = journalled_file(dir);
  const std::string journal = kvtest::read_file(dir / "jobs.journal");
  ASSERT_TRUE(datafiles::write_file_atomic(file, "[ 1 ]"));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "[ 1 ]");
  EXPECT_EQ(read->records, Lines{"{\"a\":1}"});
  EXPECT_TRUE(read->of_another_text);

  ASSERT_TRUE(datafiles::write_file_atomic(file, "[1]"));
  std::string changed = journal;
  changed[changed.find("journal_of") + 20] ^= 1;  // a byte of the file's hash
  kvtest::write_file(dir / "jobs.journal", changed);
  read = datafiles::read_journalled(file);
  EXPECT_EQ(read->records, Lines{"{\"a\":1}"});
  EXPECT_TRUE(read->of_another_text);
  EXPECT_EQ(read->damaged, 0u) << "the first line holds no record";

  std::filesystem::remove(file);
  auto alone = datafiles::read_journalled(file);
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->text);
  EXPECT_EQ(alone->records, Lines{"{\"a\":1}"});
  EXPECT_TRUE(alone->of_another_text);
  auto start = datafiles::read_journalled_start(file, {});
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->found);
  EXPECT_EQ(start->records, Lines{"{\"a\":1}"});
  EXPECT_TRUE(start->of_another_text);

  std::filesystem::remove(dir / "jobs.journal");
  ASSERT_TRUE(datafiles::write_file_atomic(file, "[1]"));
  EXPECT_TRUE(datafiles::read_journalled(file)->records.empty());
  auto unwritten = datafiles::append_records(file, Lines{"{}"});
  ASSERT_FALSE(unwritten);
  EXPECT_TRUE(unwritten.error().starts_with("Не удалось сохранить " +
                                            (dir / "jobs.journal").string() + ": "))
      << unwritten.error();
}

// A checkpoint marks the journal as following the new text before it puts the file in place: a
// crash between the file and the journal's new start leaves a journal whose last mark names the
// file, whose records are then none, even after a torn end.
TEST(Journal, ACheckpointMarksItsJournalBeforeTheFileIsReplaced) {
  TempDir dir;
  const auto file = dir / "jobs.json";
  ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"a\":1}"}));
  kvtest::write_file(dir / "jobs.journal", kvtest::read_file(dir / "jobs.journal") + "{\"b\":");
  ASSERT_TRUE(datafiles::mark_checkpoint(file, datafiles::journal_header("[1,\"a\"]"), {}));
  EXPECT_EQ(datafiles::read_journalled(file)->records, Lines{"{\"a\":1}"}) << "not yet in place";
  ASSERT_TRUE(datafiles::write_file_atomic(file, "[1,\"a\"]"));
  auto read = datafiles::read_journalled(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->records.empty());
  EXPECT_FALSE(read->of_another_text);
  EXPECT_EQ(read->damaged, 0u);
}

// A journal, or a file, that cannot be read stops the read with a sentence naming it: the
// journal may hold acknowledged changes. A pipe is refused at once, never waited on.
TEST(Journal, AJournalThatCannotBeReadStopsTheRead) {
#ifdef _WIN32
  const int is_a_folder = 5;  // ERROR_ACCESS_DENIED
#else
  const int is_a_folder = 21;  // EISDIR
#endif
  for (const auto& [name, make] : kvtest::unreadable_entries()) {
    SCOPED_TRACE(name);
    for (const char* at : {"jobs.journal", "jobs.json"}) {
      TempDir dir;
      const auto file = dir / "jobs.json";
      ASSERT_TRUE(datafiles::write_checkpoint(file, "[1]"));
      std::filesystem::remove(dir / at);
      make(dir / at);
      const std::string sentence = name == "a folder"
                                       ? "Не удалось прочитать " + (dir / at).string() + ": " +
                                             platform::os_error_text(is_a_folder) +
                                             ". Сохраните файл для восстановления."
                                       : datafiles::unreadable_file_message(dir / at);
      auto read = datafiles::read_journalled(file);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text, sentence);
      auto start = datafiles::read_journalled_start(file, {});
      ASSERT_FALSE(start);
      EXPECT_EQ(start.error().text, sentence);
    }
  }
}

// A journal whose records were not all applied is copied aside, under a name never used before,
// before the start writes over it.
TEST(Journal, IsKeptAsideUnderANameOfItsOwn) {
  TempDir dir;
  const auto file = journalled_file(dir);
  const std::string journal = kvtest::read_file(dir / "jobs.journal");
  for (const char* name : {"jobs.kept-1.journal", "jobs.kept-2.journal"}) {
    auto kept = datafiles::keep_journal_aside(file);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, "Часть записей журнала " + (dir / "jobs.journal").string() +
                         " не удалось применить: журнал сохранён в " + (dir / name).string() + ".");
    EXPECT_EQ(kvtest::read_file(dir / name), journal);
  }
  EXPECT_EQ(kvtest::read_file(dir / "jobs.journal"), journal);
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
  const std::string header = datafiles::journal_header("[\"a\"]");
  ASSERT_TRUE(datafiles::mark_checkpoint(file, header, Lines{"{\"b\":2}"}));
  ASSERT_TRUE(datafiles::append_records(file, Lines{"{\"c\":3}"}));
  EXPECT_EQ(records(), (Lines{"{\"a\":1}", "{\"b\":2}", "{\"b\":2}", "{\"c\":3}"}));

  auto temporary = datafiles::write_temporary(file, "[\"a\"]");
  ASSERT_TRUE(temporary) << temporary.error();
  EXPECT_EQ(kvtest::read_file(file), "[]");
  EXPECT_EQ(records().size(), 4u);
  // The file in place, the journal not yet started anew.
  const std::string marked = kvtest::read_file(dir / "jobs.journal");
  ASSERT_TRUE(datafiles::end_checkpoint(file, *temporary, header, Lines{"{\"b\":2}", "{\"c\":3}"}));
  EXPECT_FALSE(std::filesystem::exists(*temporary));
  EXPECT_EQ(records(), (Lines{"{\"b\":2}", "{\"c\":3}"}));
  kvtest::write_file(dir / "jobs.journal", marked);
  EXPECT_EQ(records(), (Lines{"{\"b\":2}", "{\"c\":3}"}));
}

}  // namespace
