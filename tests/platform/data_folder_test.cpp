#include "platform/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "support/testing.h"

namespace {

using kvtest::TempDir;

void set_variable(const char* name, const std::string& utf8) {
#ifdef _WIN32
  // The wide form: the ANSI one would lose every character outside the code page.
  const auto wide_name = platform::path_from_utf8(name).native();
  _wputenv_s(wide_name.c_str(), platform::path_from_utf8(utf8).c_str());
#else
  setenv(name, utf8.c_str(), 1);
#endif
}

TEST(DataFolder, LocalAppDataKeepsACyrillicUserFolder) {
  TempDir dir;
  const std::string folder = platform::utf8_of(dir.path() / platform::path_from_utf8("Иван"));
  set_variable("LOCALAPPDATA", folder);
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

  kvtest::write_file(from, "other");
  EXPECT_EQ(platform::copy_to_new_file(from, to).value(), platform::CopyOutcome::target_exists);
  EXPECT_EQ(platform::read_file_bytes(to).value(), bytes);

  const auto fresh = dir / "fresh.zip";
  auto failed = platform::copy_to_new_file(dir / "missing.zip", fresh);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a failed copy leaves no file behind";
}

}  // namespace
