/*
 * Exercises listing and opening printers through a fake spooler, and the wording of a spooler
 * error. A test scripts the fake with names or with a failure keyed by step, makes one call, then
 * checks the value, the error sentence or the calls recorded.
 */
#include "printing/printer_access.h"

#include <gtest/gtest.h>

#include "platform/fake/print/fake_spooler.h"

namespace printing {
namespace {

using platform::fake::FakeSpooler;

// By bytes, capitals precede small letters and ASCII precedes Cyrillic: 0x41 "A", 0x4C "L", 0x61
// "a", 0x62 "b", 0xD0 "Э". The second "A" and the empty name drop out.
TEST(ListPrinters, SortedByBytesOnceEachWithoutEmptyNames) {
  FakeSpooler spooler;
  spooler.names = {"b", "Этикетки", "A", "", "a", "Label 😀", "A"};
  const auto list = list_printers(spooler);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"A", "Label 😀", "a", "b", "Этикетки"}));
}

// Having no printers is a success with nothing in it, distinct from a failed listing.
TEST(ListPrinters, NoPrinterIsAnEmptyList) {
  FakeSpooler spooler;
  EXPECT_EQ(list_printers(spooler), std::vector<std::string>{});
}

TEST(ListPrinters, FailureCarriesTheSystemsMessage) {
  FakeSpooler spooler;
  spooler.failures["names"] = {1722, "Сервер RPC недоступен."};
  EXPECT_EQ(list_printers(spooler).error(),
            "Не удалось получить список принтеров: Сервер RPC недоступен. (os error 1722)");
}

TEST(OpenPrinter, NameGoesAsItIsAndRefusalIsTheSentence) {
  FakeSpooler spooler;
  spooler.failures["open"] = {1801, "Недопустимое имя принтера."};
  EXPECT_EQ(open_printer(spooler, " Нет ").error(),
            "Не удалось открыть принтер: Недопустимое имя принтера. (os error 1801)");
  // The two spaces are the separator and the name's own leading one, so nothing was trimmed. A
  // refused open is not followed by "close".
  EXPECT_EQ(spooler.calls, std::vector<std::string>{"open  Нет "});
}

TEST(OpenPrinter, HandleClosesOnce) {
  FakeSpooler spooler;
  { auto printer = open_printer(spooler, "Label"); }
  EXPECT_EQ(spooler.calls, (std::vector<std::string>{"open Label", "close"}));
}

TEST(Win32Error, SystemErrorsCarryTheirCodeAndServiceAnswersTheirOwnText) {
  using Kind = platform::SpoolError::Kind;
  // The kind decides the text: a system error gets its code, a service answer keeps its words
  // without 0x406, and a stopped service replaces the given message entirely.
  const struct {
    platform::SpoolError error;
    std::string text;
  } cases[] = {
      {{5, "Отказано в доступе.", Kind::system},
       "Не удалось открыть принтер: Отказано в доступе. (os error 5)"},
      {{0x406, "The printer or class does not exist.", Kind::service},
       "Не удалось открыть принтер: The printer or class does not exist."},
      {{0x502, "Bad file descriptor", Kind::service_down},
       "Не удалось открыть принтер: Служба печати не запущена."},
  };
  for (const auto& c : cases) EXPECT_EQ(win32_error("Не удалось открыть принтер", c.error), c.text);
}

}  // namespace
}  // namespace printing
