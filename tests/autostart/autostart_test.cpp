// The XDG autostart entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/autostart.h"
#include "platform/linux/autostart/autostart.h"
#include "support/testing.h"

namespace {

// Pins down the Exec value of the autostart entry from three sides. Fixed strings first fix its
// quoting and escaping, then GLib parses an entry built from it and launches a real child, and
// last the entry written for the running test binary is read back. That last check builds its
// expected line with the same function, so the exact format rests on the first two.
TEST(Autostart, ExecLineQuotesThePath) {
  EXPECT_EQ(platform::autostart_exec_value("/opt/kavitel/kavitel"),
            "\"/opt/kavitel/kavitel\" --background");
  EXPECT_EQ(platform::autostart_exec_value("/home/a b/k"), "\"/home/a b/k\" --background");
  // Inside quotes ", `, $ and \ take a backslash; the file format then doubles every backslash.
  EXPECT_EQ(platform::autostart_exec_value("/x/\"$`\\"),
            "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\\" --background");
}

// GLib's own reader accepts the entry, and launching it starts the program at that very path
// with "--background", whatever characters the path holds.
TEST(Autostart, DesktopEntryReaderStartsTheProgram) {
  // A bare % starts a field code in an Exec line, so "50%" and "%u" survive only if percent signs
  // are escaped as well as quotes and backslashes.
  for (std::string folder : {"plain", "with space", "50%", "a%%b%u", "q\"$`\\%x"}) {
    SCOPED_TRACE(folder);
    kvtest::TempDir dir;
    const auto program = dir / folder / "kavitel";
    std::filesystem::create_directories(program.parent_path());
    // The script writes the path it was started by and its joined arguments to a file beside
    // itself, which is how the test sees what GLib really ran.
    kvtest::write_file(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > \"$0.ran\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto entry = dir / "kavitel.desktop";
    kvtest::write_file(entry, "[Desktop Entry]\nType=Application\nName=Кавител\nExec=" +
                                  platform::autostart_exec_value(program.string()) + "\n");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << kvtest::read_file(entry);
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid below. The callback is a plain C
    // function pointer and cannot capture, so the pid comes back through its data argument.
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; }, &pid,
        &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    int status = 0;
    // Once the script has ended its output is complete, so the read below cannot come too early.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(kvtest::read_file(program.string() + ".ran"), program.string() + "|--background");
  }
}

TEST(Autostart, WritesTheEntryForTheRunningProgram) {
  kvtest::TempDir dir;
  // Set before the autostart object is made, so that the entry lands in the temporary folder.
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
  auto autostart = platform::system_autostart();
  const auto entry = dir / "autostart" / "kavitel.desktop";
  // An existing file makes the first call replace content, and the second call shows that
  // repeating it does no harm.
  kvtest::write_file(entry, "old");
  ASSERT_TRUE(autostart->set_autostart());
  ASSERT_TRUE(autostart->set_autostart());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The newlines on both sides make this match a whole line, not part of one.
  EXPECT_THAT(kvtest::read_file(entry),
              testing::HasSubstr("\nExec=" + platform::autostart_exec_value(exe) + "\n"));
  EXPECT_THAT(kvtest::read_file(entry), testing::StartsWith("[Desktop Entry]\nType=Application\n"));
  // One file in the folder means that two writes left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"),
                          std::filesystem::directory_iterator()),
            1);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
