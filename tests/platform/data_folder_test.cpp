/*
 * Runs the platform's data folder look-up, its copy to a new file and its file locks against the
 * real file system, with Cyrillic names in a temporary folder. Refusals that are ordinary
 * outcomes, a taken target or a held lock, must arrive as successful results, apart from real
 * errors.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/testing.h"

namespace {

using kvtest::TempDir;

TEST(DataFolder, LocalAppDataKeepsACyrillicUserFolder) {
  TempDir dir;
  // This folder is not created here; its path must come back from the variable unchanged.
  const std::string folder = platform::utf8_of(dir.path() / platform::path_from_utf8("Иван"));
  kvtest::set_variable("LOCALAPPDATA", folder);
  ASSERT_TRUE(platform::local_app_data().has_value());
  EXPECT_EQ(platform::utf8_of(*platform::local_app_data()), folder);
}

TEST(DataFolder, CopyToNewFileNeverOverwrites) {
  TempDir dir;
  const auto from = dir / "extension.zip";
  const auto to = dir.path() / platform::path_from_utf8("Расширение.zip");
  const std::string bytes(20000, 'k');  // more than one buffer
  kvtest::write_file(from, bytes);

  EXPECT_EQ(platform::copy_to_new_file(from, to).value(), platform::CopyOutcome::copied);
  EXPECT_EQ(platform::read_file_bytes(to).value(), bytes);

  // Five bytes now stand against the 20000 already copied, so an overwrite, even a partial one,
  // would show in the target.
  kvtest::write_file(from, "other");
  EXPECT_EQ(platform::copy_to_new_file(from, to).value(), platform::CopyOutcome::target_exists);
  EXPECT_EQ(platform::read_file_bytes(to).value(), bytes);

  const auto fresh = dir / "fresh.zip";
  auto failed = platform::copy_to_new_file(dir / "missing.zip", fresh);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a failed copy leaves no file behind";
}

// One holder at a time, another lock of the same process included, under a Cyrillic folder; the
// file is free again once its lock ends. A folder at the file's place cannot be locked.
TEST(FileLocks, OneHolderAtATime) {
  TempDir dir;
  const auto file = dir.path() / platform::path_from_utf8("Данные.lock");
  auto locks = platform::system_file_locks();
  auto held = locks->lock(file);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(*held);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  auto again = locks->lock(file);
  // The outer result tells whether the attempt worked, the inner one whether the lock was gained:
  // a busy file gives success with nothing inside.
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  // Ends the first lock while its file stays in place, so the next attempt meets an existing file.
  held->reset();
  auto after = locks->lock(file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after);

  std::filesystem::create_directory(dir / "folder.lock");
  EXPECT_FALSE(locks->lock(dir / "folder.lock"));
}

}  // namespace
