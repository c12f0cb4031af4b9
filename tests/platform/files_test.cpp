#include "platform/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/os_error.h"
#ifdef _WIN32
#include "platform/win32/last_error.h"
#endif
#include "support/testing.h"

namespace {

using kvtest::TempDir;

// A user folder in Cyrillic: every path crosses the system's API in its own encoding.
TEST(PlatformFiles, CyrillicPathsWriteReadAndReplace) {
  TempDir dir;
  const auto folder = dir.path() / platform::path_from_utf8("Пользователь") /
                      platform::path_from_utf8("Данные Kavitel");
  ASSERT_TRUE(platform::create_folders(folder).has_value());
  ASSERT_TRUE(platform::create_folders(folder).has_value()) << "existing folders are fine";
  // The same folder as the standard library names it from UTF-8.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / std::filesystem::path(u8"Пользователь") /
                                            std::filesystem::path(u8"Данные Kavitel")));

  const auto target = folder / platform::path_from_utf8("заказы.json");
  const auto temporary = folder / platform::path_from_utf8("заказы.json.tmp");
  const std::string first("[1]\r\n\0\xff", 7);
  ASSERT_TRUE(platform::write_durably(target, first).has_value());
  EXPECT_EQ(platform::read_file_bytes(target).value(), first);

  ASSERT_TRUE(platform::write_durably(temporary, "[2]").has_value());
  ASSERT_TRUE(platform::replace_file(temporary, target).has_value());
  EXPECT_EQ(platform::read_file_bytes(target).value(), "[2]");
  EXPECT_FALSE(std::filesystem::exists(temporary));

  // Replaced again, the file moved over stays open where the system lets it: its space is
  // freed only once it is let go.
  ASSERT_TRUE(platform::write_durably(temporary, "[3]").has_value());
  auto replaced = platform::replace_file_holding(temporary, target);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(platform::read_file_bytes(target).value(), "[3]");
#ifdef _WIN32
  EXPECT_FALSE(replaced->has_value());
#else
  ASSERT_TRUE(replaced->has_value());
  char held[3];
  EXPECT_EQ((*replaced)->read_at(0, held, sizeof held).value(), 3u);
  EXPECT_EQ(std::string_view(held, sizeof held), "[2]");
#endif

  const std::string text = platform::utf8_of(target);
  EXPECT_TRUE(text.ends_with("заказы.json")) << text;
  EXPECT_EQ(platform::path_from_utf8(text), target);
}

// Files around the size of one read, whole and cut at a limit below or above their size.
TEST(PlatformFiles, ReadsAFileWholeOrItsStart) {
  TempDir dir;
  for (const std::size_t size : {0u, 1u, 100u, 65536u, 65537u, 300000u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    kvtest::write_file(dir / "file", bytes);
    for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{65536}, size + 1,
                                    static_cast<std::size_t>(-1)}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, limit " + std::to_string(limit));
      EXPECT_EQ(platform::read_file_bytes(dir / "file", limit).value(),
                bytes.substr(0, std::min(size, limit)));
    }
  }
}

// Reads at any offset, and the file stays the others': it can be moved away and deleted while
// open, and another made in its place (on Windows only a handle that shares deletion allows
// that).
TEST(PlatformFiles, AFileOpenForReadingAtAnyOffset) {
  TempDir dir;
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
  kvtest::write_file(dir / "base", bytes);
  auto file = platform::ReadOnlyFile::open(dir / "base");
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->size().value(), bytes.size());
  for (const auto& [offset, size] : {std::pair<std::size_t, std::size_t>{0, 100},
                                     {4096, 4096},
                                     {69990, 100},
                                     {70000, 10},
                                     {90000, 10}}) {
    SCOPED_TRACE(offset);
    std::string read(size, '?');
    const auto n = file->read_at(offset, read.data(), size);
    ASSERT_TRUE(n) << n.error();
    read.resize(*n);
    EXPECT_EQ(read, offset < bytes.size() ? bytes.substr(offset, size) : "");
  }
  std::filesystem::rename(dir / "base", dir / "old");
  kvtest::write_file(dir / "base", "new");
  EXPECT_EQ(platform::read_file_bytes(dir / "base").value(), "new");
  std::filesystem::remove(dir / "old");
  std::string start(4, '?');
  EXPECT_EQ(file->read_at(0, start.data(), 4).value(), 4u) << "the open file is read on";
  EXPECT_EQ(start, bytes.substr(0, 4));
  EXPECT_TRUE(platform::ReadOnlyFile::open(dir / "old").error().not_found);
}

TEST(PlatformFiles, FailuresCarryTheSystemsText) {
  TempDir dir;
  auto missing = platform::read_file_bytes(dir / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found);
  EXPECT_TRUE(missing.error().text.ends_with(")")) << missing.error().text;
  EXPECT_NE(missing.error().text.find(" (os error "), std::string::npos) << missing.error().text;

  auto in_missing_folder = platform::read_file_bytes(dir / "no" / "file");
  ASSERT_FALSE(in_missing_folder.has_value());
  EXPECT_TRUE(in_missing_folder.error().not_found);

  kvtest::write_file(dir / "plain", "x");
  auto over_file = platform::create_folders(dir / "plain");
  ASSERT_FALSE(over_file.has_value());
  EXPECT_NE(over_file.error().find(" (os error "), std::string::npos) << over_file.error();

  auto unwritable = platform::write_durably(dir / "no" / "file", "x");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_NE(unwritable.error().find(" (os error "), std::string::npos) << unwritable.error();

  auto unmovable = platform::replace_file(dir / "missing", dir / "target");
  ASSERT_FALSE(unmovable.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

#ifndef _WIN32
// A pipe at a file's path, with no program at its other end, is refused at once: never opened in
// a way that waits for one.
TEST(PlatformFiles, APipeIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto read = platform::read_file_bytes(dir / "pipe");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().not_a_file);
  EXPECT_FALSE(read.error().not_found);
  auto opened = platform::ReadOnlyFile::open(dir / "pipe");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().not_a_file);
  EXPECT_FALSE(platform::append_durably(dir / "pipe", "x"));

  auto folder = platform::read_file_bytes(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().not_a_file) << "a folder gives the system's text";
  EXPECT_EQ(folder.error().text, platform::os_error_text(EISDIR));
}
#endif

// The temporary copy of a data file is the program's own: an existing file of that name is
// neither written nor deleted.
TEST(PlatformFiles, WriteDurablyNeverTouchesAnExistingFile) {
  TempDir dir;
  kvtest::write_file(dir / "taken.tmp", "someone's");
  EXPECT_FALSE(platform::write_durably(dir / "taken.tmp", "ours"));
  EXPECT_EQ(kvtest::read_file(dir / "taken.tmp"), "someone's");
}

// An output file the user names: created, or emptied and written in place; nothing else is
// written and nothing deleted.
TEST(PlatformFiles, WriteInPlaceWritesRegularFilesOnly) {
  TempDir dir;
  ASSERT_TRUE(platform::write_in_place(dir / "new.json", "{}"));
  EXPECT_EQ(kvtest::read_file(dir / "new.json"), "{}");
  kvtest::write_file(dir / "old.json", std::string(5000, 'x'));
  ASSERT_TRUE(platform::write_in_place(dir / "old.json", "[1]"));
  EXPECT_EQ(kvtest::read_file(dir / "old.json"), "[1]");
  EXPECT_FALSE(platform::write_in_place(dir.path(), "{}"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  EXPECT_FALSE(platform::write_in_place(dir / "missing" / "out.json", "{}"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
#ifdef _WIN32
  EXPECT_FALSE(platform::write_in_place("NUL", "{}"));
#else
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null link");
  for (const char* name : {"pipe", "null link"}) {
    SCOPED_TRACE(name);
    const auto before = std::filesystem::symlink_status(dir / name).type();
    EXPECT_FALSE(platform::write_in_place(dir / name, "{}"));
    EXPECT_EQ(std::filesystem::symlink_status(dir / name).type(), before);
  }
  EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
#endif
}

// Which file a path names: the same file however it is reached, another one once a file is
// moved into its place, none once it is gone.
TEST(PlatformFiles, FileIdentityTellsAReplacedFile) {
  TempDir dir;
  const auto base = dir.path() / platform::path_from_utf8("база.db");
  kvtest::write_file(base, "old");
  kvtest::write_file(dir / "next.db", "new");
  const auto old_file = platform::file_identity(base);
  ASSERT_TRUE(old_file);
  kvtest::write_file(base, "old, written again in place");
  EXPECT_EQ(platform::file_identity(base), old_file);
  EXPECT_EQ(platform::file_identity(dir.path() / "." / platform::path_from_utf8("база.db")),
            old_file);
  const auto next_file = platform::file_identity(dir / "next.db");
  ASSERT_TRUE(next_file);
  EXPECT_NE(next_file, old_file);
  std::filesystem::rename(dir / "next.db", base);
  EXPECT_EQ(platform::file_identity(base), next_file);
  std::filesystem::remove(base);
  EXPECT_EQ(platform::file_identity(base), std::nullopt);
}

// The search for Wildberries bases enters no link; wine makes no links (Windows lets only an
// administrator make them), so there only plain entries are asked about.
TEST(PlatformFiles, IsLinkOnlyForLinks) {
  TempDir dir;
  const auto folder = dir.path() / platform::path_from_utf8("Папка");
  kvtest::write_file(folder / "base.db", "");
  for (const auto& plain : {folder, folder / "base.db", dir / "missing"}) {
    EXPECT_FALSE(platform::is_link(plain)) << platform::utf8_of(plain);
  }
#ifndef _WIN32
  std::filesystem::create_directory_symlink(folder, dir / "folder link");
  std::filesystem::create_symlink(folder / "base.db", dir / "file link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  for (const char* name : {"folder link", "file link", "dangling"}) {
    EXPECT_TRUE(platform::is_link(dir / name)) << name;
  }
#endif
}

TEST(PlatformFiles, ErrorTextEndsWithTheCode) {
  const std::string text = platform::os_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "the system's message comes first";
  EXPECT_NE(text.back(), '\n');
}

#ifdef _WIN32
// What Windows says of a failure reads as one Russian or system sentence: a call that failed
// without a code does not read as a success, a code without a text is not English, an insert
// names its subject and an HRESULT that wraps a Windows error reads as that error.
TEST(PlatformFiles, WindowsErrorTextsReadRight) {
  EXPECT_EQ(platform::os_error_text(0), "Система не сообщила причину. (os error 0)");
  EXPECT_EQ(platform::os_error_text(0x2000abcd), "Неизвестная ошибка. (os error 536914893)");
  for (int code : {193, 10048, 5023}) {
    const std::string text = platform::os_error_text(code);
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    EXPECT_EQ(text.find("%1"), std::string::npos) << text;
  }
  const std::string about = platform::win32::os_error_text_about(193, "kavitel.exe.new");
  EXPECT_NE(about.find("kavitel.exe.new"), std::string::npos) << about;
  EXPECT_TRUE(about.ends_with(" (os error 193)")) << about;
  EXPECT_EQ(platform::win32::hresult_text(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)),
            platform::os_error_text(ERROR_INVALID_STATE));
  EXPECT_TRUE(platform::win32::hresult_text(E_FAIL).ends_with(" (os error -2147467259)"));
}
#endif

}  // namespace
