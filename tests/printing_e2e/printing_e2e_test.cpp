// Labels through a real CUPS scheduler to a listening "printer" on the loopback.
#include <cups/cups.h>
#include <cups/raster.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "printing/print_worker.h"
#include "printing/printer_access.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "printing_e2e/cups_harness.h"

namespace printing {
namespace {

class PrintingE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(kvtest::kCupsd)) cups_ = new kvtest::PrivateCups;
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
  }

  void SetUp() override {
    if (!cups_) GTEST_SKIP() << "cupsd is not installed";
    ASSERT_TRUE(cups_->running());
    auto loaded = state::load_app_state(dir_.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = *loaded;
    spooler_ = platform::system_spooler();
  }

  // A queue of its own for each test, sending to this test's printer.
  std::string add_queue() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(cups_->add_queue(name, printer_.port()));
    return name;
  }

  state::Job print(const std::string& queue, state::PrintMethod method, std::uint32_t copies = 1) {
    {
      std::lock_guard guard(state_->main_lock);
      state_->shared.settings.printer = queue;
      state_->shared.settings.profiles.ozon.method = method;
    }
    state::PrintRequest request{
        .id = "e2e-" + queue, .value = "15-3", .code = "K00042", .source = "manual"};
    request.copies = copies;
    const auto admitted = state::enqueue_job(*state_, request, false);
    // The worker would wait for ever without a queued job.
    if (!admitted || admitted->status != "queued") {
      ADD_FAILURE() << "not admitted: " << (admitted ? admitted->status : admitted.error());
      return {};
    }
    print_next_job(*state_, *spooler_);
    std::lock_guard guard(state_->main_lock);
    return state_->shared.jobs.back();
  }

  static kvtest::PrivateCups* cups_;
  kvtest::SocketPrinter printer_;
  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<platform::Spooler> spooler_;
};

kvtest::PrivateCups* PrintingE2eTest::cups_ = nullptr;

// The scheduler's record of a job: its queue and title.
std::optional<std::pair<std::string, std::string>> cups_job(int id) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  std::optional<std::pair<std::string, std::string>> found;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].id == id) found.emplace(jobs[i].dest, jobs[i].title);
  }
  cupsFreeJobs(count, jobs);
  return found;
}

TEST_F(PrintingE2eTest, TsplLabelReachesThePrinterByteForByte) {
  const std::string queue = add_queue();
  const state::Job job = print(queue, state::PrintMethod::tspl, 2);

  ASSERT_EQ(job.status, "submitted") << job.detail;
  const std::string prefix = "Передано в очередь Windows · задание ";
  ASSERT_TRUE(job.detail.starts_with(prefix)) << job.detail;
  const int number = std::stoi(job.detail.substr(prefix.size()));
  EXPECT_EQ(cups_job(number), std::make_pair(queue, std::string(kDocumentName)));

  const auto label = render_label(job.settings, job.request, true);
  ASSERT_TRUE(label) << label.error();
  const auto received = printer_.next_document();
  ASSERT_TRUE(received) << "the printer received nothing";
  EXPECT_EQ(*received, tspl_job_text(job.settings, 2, *label));
}

// Pages of a PWG raster document: width, height and resolution of each.
std::vector<cups_page_header2_t> raster_pages(const std::string& document) {
  struct Reader {
    const std::string& bytes;
    std::size_t position = 0;
  } reader{document};
  const auto read = [](void* context, unsigned char* buffer, size_t size) -> ssize_t {
    auto& r = *static_cast<Reader*>(context);
    const std::size_t n = std::min(size, r.bytes.size() - r.position);
    std::memcpy(buffer, r.bytes.data() + r.position, n);
    r.position += n;
    return static_cast<ssize_t>(n);
  };
  cups_raster_t* raster = cupsRasterOpenIO(read, &reader, CUPS_RASTER_READ);
  std::vector<cups_page_header2_t> pages;
  cups_page_header2_t header;
  while (raster && cupsRasterReadHeader2(raster, &header)) {
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y)
      cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine);
    pages.push_back(header);
  }
  cupsRasterClose(raster);
  return pages;
}

TEST_F(PrintingE2eTest, DriverLabelIsOneRasterPagePerCopy) {
  const std::string queue = add_queue();
  const state::Job job = print(queue, state::PrintMethod::driver, 3);

  ASSERT_EQ(job.status, "submitted") << job.detail;
  // The queue reports no paper of its own, so the label's size is printed as it is.
  EXPECT_EQ(job.detail.find("Драйвер использует"), std::string::npos) << job.detail;
  const auto received = printer_.next_document();
  ASSERT_TRUE(received) << "the printer received nothing";
  const auto pages = raster_pages(*received);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].cupsWidth, 464u);
  EXPECT_EQ(pages[0].cupsHeight, 320u);
  EXPECT_EQ(pages[0].HWResolution[0], 203u);
}

TEST_F(PrintingE2eTest, PrinterListComesFromTheScheduler) {
  const std::string queue = add_queue();
  ASSERT_TRUE(cups_->add_queue("Этикетки", printer_.port()));
  const auto list = list_printers(*spooler_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(std::ranges::is_sorted(*list));
  EXPECT_NE(std::ranges::find(*list, queue), list->end());
  EXPECT_EQ(list->back(), "Этикетки");
}

TEST_F(PrintingE2eTest, DeletedOrStoppedQueueFailsTheJobAtOpening) {
  const std::string deleted = add_queue();
  ASSERT_EQ(kvtest::run_program({"/usr/sbin/lpadmin", "-x", deleted}), 0);
  const state::Job first = print(deleted, state::PrintMethod::tspl);
  EXPECT_EQ(first.status, "error");
  EXPECT_TRUE(first.detail.starts_with("Не удалось открыть принтер: ")) << first.detail;
  EXPECT_TRUE(first.detail.ends_with(")")) << first.detail;

  const std::string stopped = deleted + "Stopped";
  ASSERT_TRUE(cups_->add_queue(stopped, printer_.port()));
  ASSERT_EQ(kvtest::run_program({"/usr/sbin/cupsdisable", stopped}), 0);
  const state::Job second = print(stopped, state::PrintMethod::driver);
  EXPECT_EQ(second.status, "error");
  EXPECT_TRUE(second.detail.starts_with("Не удалось открыть принтер: ")) << second.detail;
}

}  // namespace
}  // namespace printing
