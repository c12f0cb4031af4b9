// Labels through a real CUPS scheduler to a listening "printer" on the loopback.
#include <cups/cups.h>
#include <cups/raster.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "printing/print_worker.h"
#include "printing/printer_access.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "printing_e2e/cups_harness.h"
#include "printing_e2e/label_job.h"

namespace printing {
namespace {

// One scheduler serves the whole suite, while the printer, data folder, state and spooler are made
// anew for each test. Queues added by one test therefore stay on the scheduler for the next, so
// their names must differ across the suite.
class PrintingE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without cupsd the pointer stays null, which SetUp turns into a skip instead of a failure.
    if (std::filesystem::exists(kvtest::kCupsd)) cups_ = new kvtest::PrivateCups;
  }
  static void TearDownTestSuite() {
    delete cups_;
    // Cleared so that a repeated run of the suite in the same process cannot meet a dangling
    // pointer.
    cups_ = nullptr;
  }

  void SetUp() override {
    // Must come before the next check, which dereferences the pointer. GTEST_SKIP returns from
    // SetUp and the test body is not run.
    if (!cups_) GTEST_SKIP() << "cupsd is not installed";
    ASSERT_TRUE(cups_->running());
    auto loaded = state::load_app_state(dir_.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = *loaded;
    spooler_ = platform::system_spooler();
  }

  // A queue of its own for each test, sending to this test's printer.
  std::string add_queue() {
    // The running test's name is unique in the suite, which keeps queues apart on the shared
    // scheduler. Tests that need a second queue add a suffix to it.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // EXPECT and not ASSERT: the fatal form returns without a value, so it does not compile in a
    // function that returns a string.
    EXPECT_TRUE(cups_->add_queue(name, printer_.port()));
    return name;
  }

  // Request ids look like "e2e-<queue>-1", then "-2": the counter is raised before use. The
  // default 58 × 40 mm label is 464 × 320 pixels at 203 dpi (58 / 25.4 × 203 = 463.5, 40 / 25.4 ×
  // 203 = 319.7), the size the raster tests expect.
  state::Job print(const std::string& queue, state::PrintMethod method, std::uint32_t copies = 1,
                   double width_mm = 58, double height_mm = 40) {
    return kvtest::print_label(*state_, *spooler_, queue, method, copies, width_mm, height_mm,
                               "e2e-" + queue + "-" + std::to_string(++printed_));
  }

  // Owned by the suite from SetUpTestSuite to TearDownTestSuite; tests may stop it but must leave
  // it running for those that follow.
  static kvtest::PrivateCups* cups_;
  int printed_ = 0;  // each request its own id
  kvtest::SocketPrinter printer_;
  kvtest::TempDir dir_;
  // Declared after the folder, so the state is released before the folder it was loaded from.
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<platform::Spooler> spooler_;
};

kvtest::PrivateCups* PrintingE2eTest::cups_ = nullptr;

// The scheduler's record of a job: its queue and title.
std::optional<std::pair<std::string, std::string>> cups_job(int id) {
  cups_job_t* jobs = nullptr;
  // The null name and the 0 ask for jobs of all queues and all users. Finished jobs are included
  // because a short label may be done before the test asks. If the request fails the count is not
  // positive, the loop is skipped and the result is empty.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  std::optional<std::pair<std::string, std::string>> found;
  for (int i = 0; i < count; ++i) {
    // The strings are copied into the pair here, before cupsFreeJobs releases the originals.
    if (jobs[i].id == id) found.emplace(jobs[i].dest, jobs[i].title);
  }
  cupsFreeJobs(count, jobs);
  return found;
}

// Follows one TSPL label from both ends: the job number in the detail must lead to the scheduler's
// own record, and the bytes at the printer must equal the text built anew from the finished job.
TEST_F(PrintingE2eTest, TsplLabelReachesThePrinterByteForByte) {
  const std::string queue = add_queue();
  const state::Job job = print(queue, state::PrintMethod::tspl, 2);

  ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
  const std::string prefix = "Передано в очередь Windows · задание ";
  ASSERT_TRUE(job.detail.starts_with(prefix)) << job.detail;
  // The prefix check above must be fatal: std::stoi throws when no digits follow. Both size() and
  // substr() count bytes, so the Cyrillic text is cut at the right place.
  const int number = std::stoi(job.detail.substr(prefix.size()));
  EXPECT_EQ(cups_job(number), std::make_pair(queue, std::string(kDocumentName)));

  // Uses the settings and request kept in the finished job, so the expected text is built from
  // what the worker printed with and not from the test's arguments.
  const auto label = render_label(job.settings, job.request, true);
  ASSERT_TRUE(label) << label.error();
  const auto received = printer_.next_document();
  ASSERT_TRUE(received) << "the printer received nothing";
  EXPECT_EQ(*received, tspl_job_text(job.settings, 2, *label));
}

// Pages of a PWG raster document: width, height and resolution of each.
std::vector<cups_page_header2_t> raster_pages(const std::string& document) {
  // Holds the document by reference, so the string must outlive the raster stream; position is how
  // far the library has read.
  struct Reader {
    const std::string& bytes;
    std::size_t position = 0;
  } reader{document};
  // Captures nothing, so it converts to the C function pointer that cupsRasterOpenIO takes; its
  // state travels through the context argument.
  const auto read = [](void* context, unsigned char* buffer, size_t size) -> ssize_t {
    auto& r = *static_cast<Reader*>(context);
    // Clamped to what is left: with 4 bytes remaining, a request for 10 copies 4, and the next one
    // returns 0, which the library takes as the end of the stream.
    const std::size_t n = std::min(size, r.bytes.size() - r.position);
    std::memcpy(buffer, r.bytes.data() + r.position, n);
    r.position += n;
    return static_cast<ssize_t>(n);
  };
  cups_raster_t* raster = cupsRasterOpenIO(read, &reader, CUPS_RASTER_READ);
  std::vector<cups_page_header2_t> pages;
  cups_page_header2_t header;
  // A stream that cannot be opened gives null and so an empty list, which the callers' page counts
  // then report.
  while (raster && cupsRasterReadHeader2(raster, &header)) {
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    // The pixels are thrown away but have to be read: the next page's header follows them in the
    // stream.
    for (unsigned y = 0; y < header.cupsHeight; ++y)
      cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine);
    pages.push_back(header);
  }
  cupsRasterClose(raster);
  return pages;
}

// Three copies must arrive as three pages of a single document, since next_document is called once
// and its pages are counted.
TEST_F(PrintingE2eTest, DriverLabelIsOneRasterPagePerCopy) {
  const std::string queue = add_queue();
  const state::Job job = print(queue, state::PrintMethod::driver, 3);

  ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
  // The queue reports no paper of its own, so the label's size is printed as it is.
  EXPECT_EQ(job.detail.find("Драйвер использует"), std::string::npos) << job.detail;
  const auto received = printer_.next_document();
  ASSERT_TRUE(received) << "the printer received nothing";
  const auto pages = raster_pages(*received);
  // Fatal, because the lines below index the first page.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].cupsWidth, 464u);
  EXPECT_EQ(pages[0].cupsHeight, 320u);
  EXPECT_EQ(pages[0].HWResolution[0], 203u);
}

// The paper a job asked the scheduler for (its "media").
std::string cups_job_media(int id) {
  // cupsDoRequest below takes over this request and frees it, so only the response is deleted
  // here.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  // The URI names the job for the scheduler; the connection itself is the default one passed to
  // cupsDoRequest.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
               ("ipp://localhost/jobs/" + std::to_string(id)).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "media");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  // IPP_TAG_ZERO accepts the attribute whatever its value type. A failed request or a job without
  // "media" gives null here and an empty name below.
  ipp_attribute_t* media = ippFindAttribute(response, "media", IPP_TAG_ZERO);
  // Copied into a string before ippDelete frees the response that owns the text.
  std::string name = media ? ippGetString(media, 0, nullptr) : "";
  ippDelete(response);
  return name;
}

// Returns 0 for a detail without the prefix, such as an error; the scheduler numbers jobs from 1,
// so 0 matches none. std::atoi stops at the first character that is not a digit, so a paper note
// after the number does no harm.
int job_number(const state::Job& job) {
  const std::string prefix = "Передано в очередь Windows · задание ";
  if (!job.detail.starts_with(prefix)) return 0;
  return std::atoi(job.detail.c_str() + prefix.size());
}

// Papers of label printers, in points.
const kvtest::PpdPaper k4x6in{"w288h432", 288, 432};
// A point is 1/72 inch: 162 × 90 points are 2.25 × 1.25 in, or 57.15 × 31.75 mm, which the paper
// note shows as 57.2 × 31.8.
const kvtest::PpdPaper k225x125in{"w162h90", 162, 90};
const kvtest::PpdPaper k125x025in{"w90h18", 90, 18};

// A 4-inch label printer's driver: a few listed labels, the first its default, and any size
// from 12.7 × 12.7 mm to 108 × 1270 mm.
std::string label_printer_ppd() {
  // In points, 58 mm is 164.4 and falls within 36 to 306, while 120 mm is 340.2 and falls outside;
  // the cases below rest on these two widths. The default is deliberately not the smallest or the
  // last paper.
  return kvtest::pass_through_ppd(203, {k225x125in, k125x025in, k4x6in},
                                  kvtest::PpdCustomRange{36, 306, 36, 3600});
}

// A driver that only lists its papers, the first its default.
std::string listed_papers_ppd() {
  // The empty last argument leaves out the custom range, so a label must match a listed paper or
  // fall back to the default.
  return kvtest::pass_through_ppd(300, {k4x6in, k125x025in}, {});
}

// Each case installs a queue with its own driver, prints one label and checks three things that
// must agree: the paper asked of the scheduler, the note in the job's detail, and the size of the
// page that arrives.
TEST_F(PrintingE2eTest, DriverQueuePrintsOnTheLabelsSizeOrTheQueuesDefault) {
  struct Case {
    std::string ppd;
    double width_mm;
    double height_mm;
    std::string media;  // what the job asks the scheduler for
    unsigned dpi;
    unsigned width_px;
    unsigned height_px;
    std::string note;  // the detail's note on another paper, if any
  };
  const std::string other_paper = " · Драйвер использует бумагу ";
  // Pixel sizes follow the paper used, not the label: 2.25 in × 203 dpi = 456.75, so 457, and 1.25
  // × 203 = 253.75, so 254. A 4 × 6 in sheet at 300 dpi is 1200 × 1800, and 101.6 × 152.4 mm is
  // exactly that sheet.
  const Case cases[] = {
      // Within the custom range: the label's own size, whatever the driver lists.
      {label_printer_ppd(), 58, 40, "custom_58x40mm_58x40mm", 203, 464, 320, ""},
      // Beyond the range: the queue's own default, not the first listed.
      {label_printer_ppd(), 120, 40, "custom_2.25x1.25in_2.25x1.25in_borderless", 203, 457, 254,
       other_paper + "57.2 × 31.8 мм."},
      // No range: a listed paper of the label's size...
      {listed_papers_ppd(), 101.6, 152.4, "na_index-4x6_4x6in_borderless", 300, 1200, 1800, ""},
      // ...else the queue's own default.
      {listed_papers_ppd(), 58, 40, "na_index-4x6_4x6in_borderless", 300, 1200, 1800,
       other_paper + "101.6 × 152.4 мм."},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "case " << index << ", " << c.width_mm << " × " << c.height_mm);
    const std::string queue = "Driver" + std::to_string(index++);
    ASSERT_TRUE(
        cups_->add_queue(queue, "socket://127.0.0.1:" + std::to_string(printer_.port()), c.ppd));
    const state::Job job = print(queue, state::PrintMethod::driver, 1, c.width_mm, c.height_mm);
    ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
    EXPECT_EQ(cups_job_media(job_number(job)), c.media);
    if (c.note.empty()) {
      EXPECT_EQ(job.detail.find(other_paper), std::string::npos) << job.detail;
    } else {
      EXPECT_THAT(job.detail, testing::HasSubstr(c.note));
    }
    // All four queues send to the same printer, so the document is taken in each round; otherwise
    // the next case would read this one's.
    const auto received = printer_.next_document();
    ASSERT_TRUE(received) << "the printer received nothing";
    const auto pages = raster_pages(*received);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].HWResolution[0], c.dpi);
    EXPECT_EQ(pages[0].cupsWidth, c.width_px);
    EXPECT_EQ(pages[0].cupsHeight, c.height_px);
  }
}

// The scheduler may still hold queues of other tests, so the list is searched and not compared
// whole. The Cyrillic name must come last: its first UTF-8 byte, 0xD0, sorts after all ASCII
// letters.
TEST_F(PrintingE2eTest, PrinterListComesFromTheScheduler) {
  const std::string queue = add_queue();
  ASSERT_TRUE(cups_->add_queue("Этикетки", printer_.port()));
  const auto list = list_printers(*spooler_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(std::ranges::is_sorted(*list));
  EXPECT_NE(std::ranges::find(*list, queue), list->end());
  EXPECT_EQ(list->back(), "Этикетки");
}

// The two refusals go through different print methods, TSPL for the deleted queue and the driver
// for the stopped one, and both must end with the same opening sentence.
TEST_F(PrintingE2eTest, DeletedOrStoppedQueueFailsTheJobAtOpening) {
  const std::string deleted = add_queue();
  ASSERT_EQ(kvtest::run_program({"/usr/sbin/lpadmin", "-x", deleted}), 0);
  const state::Job first = print(deleted, state::PrintMethod::tspl);
  EXPECT_EQ(first.status, state::JobStatus::error);
  // The scheduler's own text: its statuses are not errors of the system.
  EXPECT_EQ(first.detail, "Не удалось открыть принтер: The printer or class does not exist.")
      << first.detail;

  const std::string stopped = deleted + "Stopped";
  ASSERT_TRUE(cups_->add_queue(stopped, printer_.port()));
  // The queue still exists but is stopped, so this refusal is about its condition and not its
  // name.
  ASSERT_EQ(kvtest::run_program({"/usr/sbin/cupsdisable", stopped}), 0);
  const state::Job second = print(stopped, state::PrintMethod::driver);
  EXPECT_EQ(second.status, state::JobStatus::error);
  EXPECT_TRUE(second.detail.starts_with("Не удалось открыть принтер: ")) << second.detail;
}

TEST_F(PrintingE2eTest, StoppedSchedulerIsSaidSoAndPrintingGoesOnWhenItIsBack) {
  const std::string queue = add_queue();
  ASSERT_EQ(print(queue, state::PrintMethod::tspl).status, state::JobStatus::submitted);
  // Taking this document leaves the printer empty, so the one awaited at the end can only come
  // from the job sent after the restart.
  ASSERT_TRUE(printer_.next_document());

  // Stopped after a label has already gone through, so the spooler meets the loss while in use and
  // not at its first call.
  cups_->stop();
  for (const state::PrintMethod method : {state::PrintMethod::tspl, state::PrintMethod::driver}) {
    const state::Job job = print(queue, method);
    EXPECT_EQ(job.status, state::JobStatus::error);
    EXPECT_EQ(job.detail, "Не удалось открыть принтер: Служба печати не запущена.");
  }
  EXPECT_EQ(list_printers(*spooler_).error(),
            "Не удалось получить список принтеров: Служба печати не запущена.");

  // The queue is not added again: it must survive the restart. The suite's other tests need the
  // scheduler running too.
  cups_->start();
  const state::Job again = print(queue, state::PrintMethod::tspl);
  EXPECT_EQ(again.status, state::JobStatus::submitted) << again.detail;
  EXPECT_TRUE(printer_.next_document());
}

TEST_F(PrintingE2eTest, OneConnectionServesEveryLabelOfAPrinterUntilThePrinterChanges) {
  const std::string first = add_queue();
  const std::string second = first + "Second";
  ASSERT_TRUE(cups_->add_queue(second, printer_.port()));
  // This first label sets up the connection, so that the count taken below already includes it.
  ASSERT_EQ(print(first, state::PrintMethod::tspl).status, state::JobStatus::submitted);
  ASSERT_TRUE(printer_.next_document());

  const int connections = cups_->connections_accepted();
  // A count of zero would make the later comparison pass without proving anything.
  ASSERT_GT(connections, 0);
  // TSPL, driver, TSPL: switching the method back and forth must not cost a new connection.
  for (const state::PrintMethod method :
       {state::PrintMethod::tspl, state::PrintMethod::driver, state::PrintMethod::tspl}) {
    EXPECT_EQ(print(first, method).status, state::JobStatus::submitted);
    EXPECT_TRUE(printer_.next_document());
  }
  // Compared before cups_job is called below, since that helper talks to the scheduler itself and
  // could add a connection.
  EXPECT_EQ(cups_->connections_accepted(), connections);

  // Another printer gets its own look-up, and the jobs go where they were sent.
  const state::Job elsewhere = print(second, state::PrintMethod::tspl);
  ASSERT_EQ(elsewhere.status, state::JobStatus::submitted) << elsewhere.detail;
  EXPECT_EQ(cups_job(job_number(elsewhere))->first, second);
  // Returning to the first printer shows that the job follows the current choice and not the
  // printer opened last.
  const state::Job back = print(first, state::PrintMethod::tspl);
  ASSERT_EQ(back.status, state::JobStatus::submitted) << back.detail;
  EXPECT_EQ(cups_job(job_number(back))->first, first);
}

TEST_F(PrintingE2eTest, QueueWithoutItsBackendSaysWhichIsMissing) {
  // The scheme of the device URI names the backend, so "nosuch" asks for one that does not exist.
  // The result is tested as a boolean and also carries the explanation.
  const auto added = cups_->add_queue("NoBackend", "nosuch://127.0.0.1:9");
  EXPECT_FALSE(added);
  EXPECT_THAT(added.message(), testing::HasSubstr("no \"nosuch\" backend")) << added.message();
}

}  // namespace
}  // namespace printing
