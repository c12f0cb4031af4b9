#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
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

  const std::string text = platform::utf8_of(target);
  EXPECT_TRUE(text.ends_with("заказы.json")) << text;
  EXPECT_EQ(platform::path_from_utf8(text), target);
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

}  // namespace
