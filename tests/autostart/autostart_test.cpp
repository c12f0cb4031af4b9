// The XDG autostart entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/autostart.h"
#include "platform/linux/autostart/autostart.h"
#include "support/testing.h"

namespace {

TEST(Autostart, ExecLineQuotesThePath) {
  EXPECT_EQ(platform::autostart_exec_value("/opt/kavitel/kavitel"),
            "\"/opt/kavitel/kavitel\" --background");
  EXPECT_EQ(platform::autostart_exec_value("/home/a b/k"), "\"/home/a b/k\" --background");
  // Inside quotes ", `, $ and \ take a backslash; the file format then doubles every backslash,
  // and % is doubled so that it is no field code.
  EXPECT_EQ(platform::autostart_exec_value("/x/\"$`\\%"),
            "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%\" --background");
}

TEST(Autostart, WritesTheEntryForTheRunningProgram) {
  kvtest::TempDir dir;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
  auto autostart = platform::system_autostart();
  const auto entry = dir / "autostart" / "kavitel.desktop";
  kvtest::write_file(entry, "old");
  ASSERT_TRUE(autostart->set_autostart());
  ASSERT_TRUE(autostart->set_autostart());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_THAT(kvtest::read_file(entry),
              testing::HasSubstr("\nExec=" + platform::autostart_exec_value(exe) + "\n"));
  EXPECT_THAT(kvtest::read_file(entry), testing::StartsWith("[Desktop Entry]\nType=Application\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"),
                          std::filesystem::directory_iterator()),
            1);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
