// The raw and the driver documents, step by step, through a spooler that records each call.
#include <gtest/gtest.h>

#include "platform/fake/print/fake_spooler.h"
#include "printing/print_worker.h"

namespace printing {
namespace {

using platform::fake::FakeSpooler;
using Calls = std::vector<std::string>;

// No kind is given, yet the expected text carries the code, as for a system error.
const platform::SpoolError kDenied{5, "Отказано в доступе."};
// The tail that follows the sentence of whichever step failed; the tables below supply the
// sentence.
const std::string kDeniedText = ": Отказано в доступе. (os error 5)";
const std::string kText = "SIZE 58.00 mm,40.00 mm\r\nPRINT 1,1\r\n";  // 35 bytes

// Takes the first list by value, so shared constants such as kDriverStart are extended in a copy.
Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The result is the spooler's job number. The printer is closed last, after the page and the
// document have been ended in that order.
TEST(SpoolTspl, SendsTheTextAsOneRawDocument) {
  FakeSpooler spooler;
  spooler.job_number = 41;
  EXPECT_EQ(spool_tspl(spooler, "Label", kText), 41u);
  EXPECT_EQ(spooler.received, kText);
  EXPECT_EQ(spooler.calls, (Calls{"open Label", "start_raw_document Кавител — этикетка",
                                  "start_page", "write 35", "end_page", "end_document", "close"}));
}

// The first write takes 3 of 35 bytes, so 32 are offered next; 10 of those are taken and 22
// remain, which go in one piece. The slice skips the open, document and page calls.
TEST(SpoolTspl, PartialWritesGoOnFromWhereTheyStopped) {
  FakeSpooler spooler;
  spooler.write_limits = {3, 10};
  ASSERT_TRUE(spool_tspl(spooler, "Label", kText));
  EXPECT_EQ(spooler.received, kText);
  EXPECT_EQ(Calls(spooler.calls.begin() + 3, spooler.calls.begin() + 6),
            (Calls{"write 35", "write 32", "write 22"}));
}

// A write that succeeds but takes 0 bytes would otherwise be repeated for ever. After 4 bytes 31
// are offered, none is taken, and the document is aborted.
TEST(SpoolTspl, WriteOfNothingEndsTheJob) {
  FakeSpooler spooler;
  spooler.write_limits = {4, 0};
  EXPECT_EQ(spool_tspl(spooler, "Label", kText).error(),
            "Не удалось передать данные принтеру" + kDeniedText);
  EXPECT_EQ(Calls(spooler.calls.begin() + 3, spooler.calls.end()),
            (Calls{"write 35", "write 31", "abort", "close"}));
}

// Clean-up depends on how far the job got. A failed open leaves nothing to close, a failed
// document start needs only the close, and from the page start on the document is aborted before
// the printer is closed, even when ending the document is what failed.
TEST(SpoolTspl, EachFailingStepHasItsSentenceAndCleanUp) {
  const Calls opened = {"open Label"};
  const Calls started = concat(opened, {"start_raw_document Кавител — этикетка"});
  struct Case {
    std::string step;
    std::string sentence;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"open", "Не удалось открыть принтер", opened},
      {"start_raw_document", "Ошибка очереди Windows", concat(started, {"close"})},
      {"start_page", "Не удалось начать страницу",
       concat(started, {"start_page", "abort", "close"})},
      {"write", "Не удалось передать данные принтеру",
       concat(started, {"start_page", "write 35", "abort", "close"})},
      {"end_page", "Не удалось завершить задание",
       concat(started, {"start_page", "write 35", "end_page", "abort", "close"})},
      {"end_document", "Не удалось завершить задание",
       concat(started, {"start_page", "write 35", "end_page", "end_document", "abort", "close"})},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so the recorded calls belong to this failure alone.
    FakeSpooler spooler;
    spooler.failures[c.step] = kDenied;
    EXPECT_EQ(spool_tspl(spooler, "Label", kText).error(), c.sentence + kDeniedText) << c.step;
    EXPECT_EQ(spooler.calls, c.calls) << c.step;
  }
}

// Sets only the printer; the other values stay at their defaults, including the 58 × 40 mm that
// kDriverStart expects as 580x400.
state::PrintProfile label_profile() {
  state::PrintProfile profile;
  profile.printer = "Label";
  return profile;
}

// All white, one byte a pixel, at the pixel size of a 58 × 40 mm label at 203 dpi.
LabelBitmap label_bitmap() {
  return {464, 320, std::vector<std::uint8_t>(464 * 320, 255)};
}

// The calls that come before the first page. The paper is given in tenths of a millimetre with the
// resolution, and must be set before the driver document is created. The capabilities are read
// once the document has started.
const Calls kDriverStart = {"open Label",
                            "probe_driver_settings",
                            "read_driver_settings",
                            "set_label_paper 580x400 203",
                            "create_driver_document",
                            "dc.start Кавител — этикетка",
                            "dc.caps"};
// One copy's calls: the picture at its own size, with no margin to make up for.
const Calls kPage = {"dc.start_page", "dc.draw 0,0 464x320", "dc.end_page"};

// Copies are pages of one document, not separate jobs: the page calls come twice between a single
// start and a single end, and one job number is reported.
TEST(PrintWithDriver, OnePagePerCopyOnTheLabelsPaper) {
  FakeSpooler spooler;
  EXPECT_EQ(print_with_driver(spooler, label_profile(), 2, label_bitmap()),
            "Передано в очередь Windows · задание 7");
  EXPECT_EQ(spooler.calls,
            concat(concat(concat(kDriverStart, kPage), kPage), {"dc.end", "dc.release", "close"}));
}

TEST(PrintWithDriver, PictureIsStretchedFromThePapersCorner) {
  FakeSpooler spooler;
  // Resolution across and down, then the paper in pixels, then the offset of the printable area
  // from the paper's corner. The offset is subtracted when drawing, hence -12,-20 below.
  spooler.caps = {300, 600, 685, 945, 12, 20};
  state::PrintProfile profile = label_profile();
  profile.width_mm = 58.25;  // 582.5 tenths: halves go away from zero
  const LabelBitmap bitmap{2, 1, {0, 255}};
  ASSERT_TRUE(print_with_driver(spooler, profile, 1, bitmap));
  // Index 3 is the paper call. Index 8 is the drawing: seven opening calls take 0 to 6 and the
  // page start takes 7.
  EXPECT_EQ(spooler.calls[3], "set_label_paper 583x400 203");
  // 300 dpi × 58.25 mm = 687.99 px, 600 dpi × 40 mm = 944.88 px.
  EXPECT_EQ(spooler.calls[8], "dc.draw -12,-20 688x945");
  // Each grey pixel is handed over as four bytes, the value three times and then 255: black 0
  // becomes 0, 0, 0, 255.
  EXPECT_EQ(spooler.drawn, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

// Either side can raise the note. 588 × 409 pixels are 58.8 × 40.9 mm, off by 0.8 and 0.9, and
// stay silent; 580 × 411 has the right width, but its height is off by 1.1 mm.
TEST(PrintWithDriver, PaperNoteWhenTheDriversPaperDiffersByMoreThanOneMillimetre) {
  struct Case {
    int width_px;
    int height_px;  // at 254 dpi, ten pixels a millimetre
    std::string note;
  };
  const std::vector<Case> cases = {
      {1000, 1500,
       " · Драйвер использует бумагу 100.0 × 150.0 мм. Проверьте формат в свойствах принтера "
       "Windows."},
      {588, 409, ""},
      {580, 411,
       " · Драйвер использует бумагу 58.0 × 41.1 мм. Проверьте формат в свойствах "
       "принтера Windows."},
  };
  for (const Case& c : cases) {
    FakeSpooler spooler;
    spooler.caps = {254, 254, c.width_px, c.height_px, 0, 0};
    EXPECT_EQ(print_with_driver(spooler, label_profile(), 1, label_bitmap()),
              "Передано в очередь Windows · задание 7" + c.note);
  }
}

// One missing axis is enough. The resolution is learned after the document has started, so it has
// to be aborted, and no page is begun.
TEST(PrintWithDriver, NoResolutionAbortsTheDocument) {
  FakeSpooler spooler;
  spooler.caps.dpi_y = 0;
  EXPECT_EQ(print_with_driver(spooler, label_profile(), 1, label_bitmap()).error(),
            "Драйвер не сообщил разрешение принтера.");
  EXPECT_EQ(spooler.calls, concat(kDriverStart, {"dc.abort", "dc.release", "close"}));
}

TEST(PrintWithDriver, EachFailingStepHasItsSentenceAndCleanUp) {
  // The first n opening calls, the failing one included, since the fake records a call even when
  // it fails.
  const auto upto = [](std::size_t n) {
    return Calls(kDriverStart.begin(), kDriverStart.begin() + n);
  };
  // Undone from the inside out: the document, then the device context, then the printer.
  const Calls aborted = {"dc.abort", "dc.release", "close"};
  struct Case {
    std::string step;
    std::string sentence;
    Calls calls;
  };
  // Three levels of clean-up: before the device context exists only the printer is closed; when
  // the document cannot start the context is released as well; after that the document is aborted
  // first.
  const std::vector<Case> cases = {
      {"open", "Не удалось открыть принтер", upto(1)},
      {"probe_driver_settings", "Не удалось получить настройки драйвера",
       concat(upto(2), {"close"})},
      {"read_driver_settings", "Ошибка настроек драйвера", concat(upto(3), {"close"})},
      {"set_label_paper", "Драйвер отклонил формат этикетки", concat(upto(4), {"close"})},
      {"create_driver_document", "Не удалось подключиться к драйверу", concat(upto(5), {"close"})},
      {"dc.start", "Не удалось создать задание печати", concat(upto(6), {"dc.release", "close"})},
      {"dc.start_page", "Не удалось начать страницу",
       concat(concat(kDriverStart, {"dc.start_page"}), aborted)},
      {"dc.draw", "Ошибка вывода этикетки",
       concat(concat(kDriverStart, {"dc.start_page", "dc.draw 0,0 464x320"}), aborted)},
      {"dc.end_page", "Не удалось завершить страницу",
       concat(concat(kDriverStart, kPage), aborted)},
      {"dc.end", "Не удалось передать задание",
       concat(concat(concat(kDriverStart, kPage), {"dc.end"}), aborted)},
  };
  for (const Case& c : cases) {
    FakeSpooler spooler;
    spooler.failures[c.step] = kDenied;
    EXPECT_EQ(print_with_driver(spooler, label_profile(), 1, label_bitmap()).error(),
              c.sentence + kDeniedText)
        << c.step;
    EXPECT_EQ(spooler.calls, c.calls) << c.step;
  }
}

}  // namespace
}  // namespace printing
