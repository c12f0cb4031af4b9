// Labels through the print worker and the Windows spooler to a listening printer: under wine,
// winspool hands them to a private CUPS scheduler (../winspool_e2e/private_cups.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/print_worker.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "printing_e2e/label_job.h"
#include "winspool_e2e/received_documents.h"

namespace printing {
namespace {

const std::string kQueue = "Этикетки";

class WinspoolPrintingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = state::load_app_state(dir_.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = *loaded;
  }

  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<platform::Spooler> spooler_ = platform::system_spooler();
  kvtest::ReceivedDocuments printer_;
};

TEST_F(WinspoolPrintingE2eTest, TsplLabelReachesThePrinterByteForByte) {
  const state::Job job =
      kvtest::print_label(*state_, *spooler_, kQueue, state::PrintMethod::tspl, 2, 58, 40, "e2e-1");
  ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
  EXPECT_TRUE(job.detail.starts_with("Передано в очередь Windows · задание ")) << job.detail;

  const auto label = render_label(job.settings, job.request, true);
  ASSERT_TRUE(label) << label.error();
  const auto received = printer_.next();
  ASSERT_TRUE(received) << "the printer received nothing";
  EXPECT_EQ(*received, tspl_job_text(job.settings, 2, *label));
}

// Drawn through GDI, the label reaches the printer as wine's PostScript, a page for each copy.
TEST_F(WinspoolPrintingE2eTest, DriverLabelIsOnePagePerCopy) {
  const state::Job job = kvtest::print_label(*state_, *spooler_, kQueue, state::PrintMethod::driver,
                                             3, 58, 40, "e2e-1");
  ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
  const auto received = printer_.next();
  ASSERT_TRUE(received) << "the printer received nothing";
  EXPECT_THAT(*received, testing::HasSubstr("%%Pages: 3"));
}

}  // namespace
}  // namespace printing
