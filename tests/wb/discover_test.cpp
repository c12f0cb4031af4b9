// Finding Wildberries bases below the application-data folders, over a tree the test builds.
#include "wb/discover.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "support/testing.h"
#include "wb/wb_files.h"

namespace {

namespace fs = std::filesystem;

// The two variables point at folders of the test below a Cyrillic user folder, as on an
// operator's computer; they are unset again afterwards.
class DiscoverWbBases : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(roaming());
    fs::create_directories(local());
    kvtest::set_variable("APPDATA", platform::utf8_of(roaming()));
    kvtest::set_variable("LOCALAPPDATA", platform::utf8_of(local()));
  }
  void TearDown() override {
    kvtest::unset_variable("APPDATA");
    kvtest::unset_variable("LOCALAPPDATA");
  }
  fs::path user() const { return dir_.path() / platform::path_from_utf8("Иван") / "AppData"; }
  fs::path roaming() const { return user() / "Roaming"; }
  fs::path local() const { return user() / "Local"; }
  std::string base(const fs::path& path) {
    kvtest::make_wb_base(path);
    return platform::utf8_of(path);
  }

  kvtest::TempDir dir_;
};

TEST_F(DiscoverWbBases, FindsUsableBasesBelowMarkedFolders) {
  const fs::path deep = roaming() / "wb_pvz" / "1" / "2" / "3" / "4" / "5";
  std::vector<std::string> expected = {
      base(roaming() / "WB" / "base.db"),
      base(roaming() / "Wildberries PVZ" / "data" / "x" / "cells.sqlite3"),
      base(deep / "level5.db"),
      base(local() / "wb-pvz" / "data" / "base.sqlite"),
  };
  base(deep / "6" / "level6.db");
  base(roaming() / "wbx" / "base.db");
  base(roaming() / "other" / "wb.db");
  base(local() / "wb-pvz" / "data" / "base.DB");
  base(local() / "wb-pvz" / "data" / ".db");
  kvtest::write_file(local() / "wb-pvz" / "x.db", "just text, not a database");
  kvtest::make_wb_base(local() / "wb-pvz" / "empty.db", "CREATE TABLE other (a);");
  // A marked name that is a file adds nothing.
  kvtest::write_file(roaming() / "wildberries.db", "");

  std::ranges::sort(expected);
  EXPECT_EQ(wb::discover_wb_bases(), expected);
}

// Windows lets only an administrator (or developer mode) make symbolic links.
#ifndef _WIN32
TEST_F(DiscoverWbBases, ALinkedFolderIsNotEnteredALinkedFileIsACandidate) {
  const fs::path outside = dir_ / "outside";
  base(outside / "linked" / "base.db");
  fs::create_directories(local() / "wb-pvz");
  fs::create_directory_symlink(outside / "linked", local() / "wb-pvz" / "folder");
  fs::create_symlink(outside / "linked" / "base.db", local() / "wb-pvz" / "file.db");
  EXPECT_EQ(wb::discover_wb_bases(),
            std::vector<std::string>{platform::utf8_of(local() / "wb-pvz" / "file.db")});
}
#endif

TEST_F(DiscoverWbBases, SameFolderUnderBothVariablesIsAnsweredOnce) {
  const std::string only = base(roaming() / "WILDBERRIES" / "base.db");
  kvtest::set_variable("LOCALAPPDATA", platform::utf8_of(roaming()));
  EXPECT_EQ(wb::discover_wb_bases(), std::vector<std::string>{only});
  kvtest::unset_variable("APPDATA");
  kvtest::unset_variable("LOCALAPPDATA");
  EXPECT_EQ(wb::discover_wb_bases(), std::vector<std::string>{});
}

// The limit of 12 is looked at when a folder is entered: a folder's own files all count.
TEST_F(DiscoverWbBases, TwelveBasesStopTheSearchOnlyBeforeAFolder) {
  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i)
    fifteen.push_back(base(roaming() / "wb" / ("b" + std::to_string(i) + ".db")));
  std::ranges::sort(fifteen);
  EXPECT_EQ(wb::discover_wb_bases(), fifteen);

  fs::remove_all(roaming() / "wb");
  for (const char* folder : {"wb_pvz_1", "wb_pvz_2"}) {
    for (int i = 0; i < 12; ++i) base(local() / folder / ("b" + std::to_string(i) + ".db"));
  }
  const auto found = wb::discover_wb_bases();
  EXPECT_EQ(found.size(), 12u);
  EXPECT_TRUE(std::ranges::is_sorted(found));
}

TEST_F(DiscoverWbBases, AFolderIsReadUpTo300Entries) {
  const std::string first = base(dir_ / "base.db");
  fs::create_directory(roaming() / "wb");
  for (int i = 0; i < 310; ++i) {
    fs::copy_file(first, roaming() / "wb" / ("b" + std::to_string(i) + ".db"));
  }
  EXPECT_EQ(wb::discover_wb_bases().size(), 300u);
}

}  // namespace
