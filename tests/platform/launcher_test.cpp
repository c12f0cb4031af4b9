// Starting a program with one argument, as the child reads it back (Windows quoting rules).
#include "platform/launcher.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/beside_this_test.h"
#include "platform/files.h"
#include "support/testing.h"

namespace {

// What the child wrote; waits for it as long as the child takes to start. The file may still be
// open for the child's rename when it appears, so it is read with every sharing allowed.
std::string echoed(const std::filesystem::path& file) {
  while (!std::filesystem::exists(file)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto bytes = platform::read_file_bytes(file);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text;
  return bytes.value_or("");
}

TEST(Launcher, TheChildReceivesTheArgumentUnchanged) {
  kvtest::TempDir dir;
  const auto file = dir / "echo.txt";
  SetEnvironmentVariableW(L"KV_ECHO_FILE", file.c_str());
  const auto child = beside_this_test(L"argv_echo.exe");
  auto launcher = platform::system_launcher();
  const std::string cases[] = {
      "plain",
      "two words",
      "",
      "\"quoted\"",
      "tail\\",
      "tail\\\\ space\\",
      "a\\\"b",
      "\\\\server\\share\\",
      "Иван Петров «ПВЗ» \t табуляция",
  };
  for (const std::string& argument : cases) {
    std::filesystem::remove(file);
    ASSERT_TRUE(launcher->start(child, argument).has_value()) << argument;
    EXPECT_EQ(echoed(file), argument + "\n") << argument;
    std::filesystem::remove(file);
    ASSERT_TRUE(launcher->start_detached(child, argument).has_value()) << argument;
    EXPECT_EQ(echoed(file), argument + "\n") << "detached: " << argument;
  }
}

TEST(Launcher, AMissingProgramIsTheSystemsFailure) {
  auto started = platform::system_launcher()->start(beside_this_test(L"missing.exe"), "x");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().ends_with(" (os error 2)")) << started.error();
  // A quote in the name would split the command line elsewhere: refused, nothing started.
  auto quoted = platform::system_launcher()->start(L"argv_echo.exe\" x", "y");
  ASSERT_FALSE(quoted.has_value());
  EXPECT_TRUE(quoted.error().ends_with(" (os error 123)")) << quoted.error();
}

}  // namespace
