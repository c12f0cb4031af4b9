// Documents through the Windows spooler to a listening "printer" on the loopback: under wine,
// winspool hands them to a private CUPS scheduler (private_cups.sh) whose raw queues send there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/spooler.h"
#include "winspool_e2e/received_documents.h"

namespace platform {
namespace {

// The Cyrillic name also takes a non-ASCII queue name through the spooler's calls.
const std::string kQueue = "Этикетки";

// A label's commands with a bitmap that holds every byte value, line ends and zeros included.
std::string tspl_label() {
  std::string text =
      "SIZE 58.00 mm,40.00 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1,0\r\nCLS\r\nBITMAP 0,0,58,320,0,";
  // 7 and 256 share no factor, so any 256 bytes in a row hold each value once; the 58 × 320 =
  // 18560 bytes run through the cycle 72.5 times. LF first comes at i = 38 (266 % 256 = 10) and CR
  // at i = 75 (525 % 256 = 13), so a layer that converts line ends or stops at a zero would change
  // the document.
  for (int i = 0; i < 58 * 320; ++i) text.push_back(static_cast<char>(i * 7 % 256));
  return text + "\r\nPRINT 2,1\r\n";
}

// Closes the printer before its object is deleted. unique_ptr never calls its deleter for null, so
// the handle open_queue returns on failure needs no check here.
struct ClosePrinter {
  void operator()(Printer* printer) const {
    printer->close();
    delete printer;
  }
};
using PrinterHandle = std::unique_ptr<Printer, ClosePrinter>;

// A failure is recorded with ADD_FAILURE because ASSERT macros need a function that returns void.
// The null handle then has to stop the test, which is why callers follow with
// ASSERT_TRUE(printer).
PrinterHandle open_queue(Spooler& spooler) {
  auto printer = spooler.open(kQueue);
  if (!printer) {
    ADD_FAILURE() << "open: " << printer.error().message << " (" << printer.error().code << ")";
    return nullptr;
  }
  // Ownership moves out of the opened result into a handle whose deleter also closes the printer.
  return PrinterHandle(printer->release());
}

class WinspoolE2eTest : public ::testing::Test {
 protected:
  std::unique_ptr<Spooler> spooler_ = system_spooler();
  // gtest builds a new fixture for each test, so the count starts again at document 1. A test that
  // reads documents therefore needs a folder without those of an earlier test.
  kvtest::ReceivedDocuments printer_;
};

TEST_F(WinspoolE2eTest, ListsTheSchedulersQueues) {
  const auto names = spooler_->printer_names();
  ASSERT_TRUE(names) << names.error().message;
  // A superset is enough: further queues on the system do not fail the test.
  EXPECT_THAT(*names, testing::IsSupersetOf({kQueue, std::string("Labels")}));
}

TEST_F(WinspoolE2eTest, RawDocumentReachesThePrinterByteForByte) {
  PrinterHandle printer = open_queue(*spooler_);
  ASSERT_TRUE(printer);
  const auto job = printer->start_raw_document("Кавител — этикетка");
  ASSERT_TRUE(job) << job.error().message << " (" << job.error().code << ")";
  EXPECT_NE(*job, 0u);
  ASSERT_TRUE(printer->start_page());
  const std::string label = tspl_label();
  // One write may take only part of the label, so the loop offers the rest from the position
  // reached.
  for (std::size_t position = 0; position < label.size();) {
    const auto written = printer->write(std::string_view(label).substr(position));
    ASSERT_TRUE(written) << written.error().message;
    // An accepted write of zero bytes would leave the position where it is and repeat forever, so
    // it ends the test.
    ASSERT_GT(*written, 0u) << printer->last_error().message;
    position += *written;
  }
  ASSERT_TRUE(printer->end_page());
  ASSERT_TRUE(printer->end_document());
  // The printer is closed before the wait, as the test's handle would otherwise stay open until
  // the end of the test.
  printer.reset();

  const auto received = printer_.next();
  ASSERT_TRUE(received) << "the printer received nothing";
  EXPECT_EQ(*received, label);
}

// An aborted document drawn through the driver is dropped: the printer's next document is the
// one after. (wine's AbortPrinter does nothing, so an aborted raw document would still print
// there; Windows drops it.)
TEST_F(WinspoolE2eTest, AbortedDriverDocumentNeverReachesThePrinter) {
  PrinterHandle printer = open_queue(*spooler_);
  ASSERT_TRUE(printer);
  ASSERT_TRUE(printer->probe_driver_settings());
  ASSERT_TRUE(printer->read_driver_settings());
  auto created = printer->create_driver_document();
  ASSERT_TRUE(created) << created.error().message;
  // Moved out of the result, so the document has an owner of its own through abort() and
  // release().
  std::unique_ptr<DriverDocument> document = std::move(*created);
  ASSERT_TRUE(document->start("Кавител — этикетка"));
  ASSERT_TRUE(document->start_page());
  document->abort();
  document->release();
  printer.reset();

  // A fresh handle keeps the second document apart from the state the aborted one left in the
  // first.
  printer = open_queue(*spooler_);
  ASSERT_TRUE(printer);
  const auto started = printer->start_raw_document("Кавител — этикетка");
  ASSERT_TRUE(started) << started.error().message << " (" << started.error().code << ")";
  ASSERT_TRUE(printer->start_page());
  const std::string after = "PRINT 1,1\r\n";
  // These 11 bytes are expected to go in one write, unlike the long label above.
  ASSERT_EQ(printer->write(after), after.size());
  ASSERT_TRUE(printer->end_page());
  ASSERT_TRUE(printer->end_document());
  printer.reset();
  // next() returns the first document received. Had the aborted one been printed, it would come
  // first and differ from these bytes; if nothing comes within the bound, the empty optional
  // differs too.
  EXPECT_EQ(printer_.next(), after);
}

TEST_F(WinspoolE2eTest, UnknownPrinterIsTheSystemsError) {
  const auto printer = spooler_->open("Нет такого принтера");
  ASSERT_FALSE(printer);
  EXPECT_EQ(printer.error().kind, SpoolError::Kind::system);
  EXPECT_EQ(printer.error().code, 1801u);  // ERROR_INVALID_PRINTER_NAME
  EXPECT_FALSE(printer.error().message.empty());
  // Windows' own message texts can end in blanks or a line end, so the message must arrive without
  // a trailing space.
  EXPECT_FALSE(printer.error().message.ends_with(' '));
}

// The driver's document: one page for each copy, on paper of the label's size.
TEST_F(WinspoolE2eTest, DriverDocumentIsOnePagePerCopy) {
  PrinterHandle printer = open_queue(*spooler_);
  ASSERT_TRUE(printer);
  ASSERT_TRUE(printer->probe_driver_settings());
  ASSERT_TRUE(printer->read_driver_settings());
  // Tenths of a millimetre: 580 × 400 is a label of 58 × 40 mm. The size is set before the
  // document is created from these settings.
  ASSERT_TRUE(printer->set_label_paper({.width_tenths_mm = 580, .length_tenths_mm = 400}));
  auto created = printer->create_driver_document();
  ASSERT_TRUE(created) << created.error().message;
  std::unique_ptr<DriverDocument> document = std::move(*created);
  const auto job = document->start("Кавител — этикетка");
  ASSERT_TRUE(job) << job.error().message;
  const DeviceCaps caps = document->caps();
  ASSERT_GT(caps.dpi_x, 0);
  ASSERT_GT(caps.dpi_y, 0);
  ASSERT_GT(caps.physical_width, 0);
  ASSERT_GT(caps.physical_height, 0);

  // 16 × 8 pixels of 4 bytes each, 512 bytes in all.
  const std::vector<std::uint8_t> pixels(16 * 8 * 4, 0);  // black
  const DriverPicture picture{16, 8, pixels};
  for (int copy = 0; copy < 3; ++copy) {
    ASSERT_TRUE(document->start_page());
    // A printer's drawing origin is the corner of its printable area, not of the paper. With an
    // offset of 50 dots the picture starts at -50, the paper's edge, and the physical size then
    // covers the whole sheet.
    const auto drawn = document->draw(picture, {-caps.physical_offset_x, -caps.physical_offset_y,
                                                caps.physical_width, caps.physical_height});
    ASSERT_TRUE(drawn) << drawn.error().message;
    ASSERT_TRUE(document->end_page());
  }
  ASSERT_TRUE(document->end());
  document->release();

  const auto received = printer_.next();
  ASSERT_TRUE(received) << "the printer received nothing";
  // The driver's output is PostScript, whose page count comment is enough to show that three
  // start_page and end_page pairs became three pages.
  EXPECT_THAT(*received, testing::HasSubstr("%%Pages: 3"));
}

}  // namespace
}  // namespace platform
