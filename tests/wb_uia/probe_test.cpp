// The probe's outcome in the file form and in the command's compact form.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/under_wine.h"
#include "platform/window_tree.h"
#endif

#include "support/testing.h"
#include "wb_uia/fixture_tree.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

TEST(Probe, FileTextMatchesTheGoldenFiles) {
  auto failing = std::make_shared<platform::FakeWindowTree>();
  failing->failures["open_session"] = {0x80004005, "Сбой \"UIA\"\\x"};
  struct Case {
    std::shared_ptr<platform::FakeWindowTree> tree;
    std::string golden;
  };
  const Case cases[] = {
      {kvtest::load_window_tree("card"), "probe_ok_card.txt"},
      {std::make_shared<platform::FakeWindowTree>(), "probe_ok_missing.txt"},
      {failing, "probe_err.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe_file_text(probe_wb_window(c.tree)),
              kvtest::read_file(kvtest::fixtures_dir() / "wb_uia" / c.golden));
    // The probe leaves nothing behind: no session, no element, no watch.
    EXPECT_EQ(c.tree->open_sessions, 0);
    EXPECT_EQ(c.tree->live_elements, 0);
  }
}

TEST(Probe, CommandFormIsCompact) {
  EXPECT_EQ(write_probe_result(probe_wb_window(kvtest::load_window_tree("card")).value()),
            R"({"state":"card","message":"Карточка приёмки распознана","pid":41,)"
            R"("card":{"cell":"0042","barcode":"4601234567890"}})");
}

TEST(Probe, FileIsReplacedAndAnUnwritablePathIsIgnored) {
  kvtest::TempDir dir;
  kvtest::write_file(dir / "out.json", std::string(5000, 'x'));
  write_probe_file(dir / "out.json", "{}");
  EXPECT_EQ(kvtest::read_file(dir / "out.json"), "{}");
  write_probe_file(dir / "missing" / "out.json", "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  write_probe_file(dir.path(), "{}");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

#ifdef _WIN32
// Wine registers no UI Automation class: the probe writes the reader's error sentence with the
// code. A Windows test machine runs no Wildberries application: "missing".
TEST(Probe, TheSystemsTreeShowsNoWildberriesWindow) {
  const std::string text = probe_file_text(probe_wb_window(platform::system_window_tree()));
  if (under_wine()) {
    EXPECT_TRUE(text.starts_with("{\n  \"Err\": \"Не удалось прочитать окно WB: ")) << text;
    EXPECT_NE(text.find("0x80040154"), std::string::npos) << text;  // REGDB_E_CLASSNOTREG
  } else {
    EXPECT_EQ(text, kvtest::read_file(kvtest::fixtures_dir() / "wb_uia" / "probe_ok_missing.txt"));
  }
}
#endif

}  // namespace
}  // namespace wb_uia
