// The desktop's accessibility tree. Wine registers no UI Automation class, so there a session
// cannot be opened and the reader gives its error sentence with the code; on Windows the desktop
// of the test machine shows no Wildberries window.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/under_wine.h"
#include "platform/window_tree.h"

namespace {

TEST(SystemWindowTree, OpensASessionOrReportsTheMissingClassAndLeavesComAsItWas) {
  auto session = platform::system_window_tree()->open_session();
  if (under_wine()) {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG));
  } else {
    ASSERT_TRUE(session) << session.error().description;
    auto windows = (*session)->top_windows({.window_class = "FLUTTER_RUNNER_WIN32_WINDOW"});
    ASSERT_TRUE(windows);
    EXPECT_EQ((*windows)->length(), 0u);
    session->reset();
  }
  // Whatever the outcome, the thread left the apartment it joined.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

TEST(SystemWindowTree, RefusesAThreadOfTheSingleThreadedApartmentAndKeepsIt) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto session = platform::system_window_tree()->open_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, static_cast<std::uint32_t>(RPC_E_CHANGED_MODE));
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // still joined
  CoUninitialize();
  CoUninitialize();
}

TEST(SystemWindowTree, NamesTheExecutableOfAProcess) {
  auto tree = platform::system_window_tree();
  EXPECT_EQ(tree->image_file_name(GetCurrentProcessId()), "platform_win32_tests.exe");
  // Process ids are multiples of four: this one belongs to no process.
  EXPECT_EQ(tree->image_file_name(3), std::unexpected(platform::ImageNameFailure::cannot_open));
}

}  // namespace
