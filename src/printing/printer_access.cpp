/*
 * Reaches the system's printers: lists their names, opens one as a handle that closes itself, and
 * words failed spooler calls for the operator.
 */
#include "printing/printer_access.h"

#include <algorithm>

namespace printing {

// The printer is closed while its object still exists; unique_ptr does not call this for a null
// pointer.
void ClosePrinter::operator()(platform::Printer* printer) const {
  printer->close();
  delete printer;
}

std::expected<std::vector<std::string>, std::string> list_printers(platform::Spooler& spooler) {
  auto names = spooler.printer_names();
  if (!names)
    return std::unexpected(win32_error("Не удалось получить список принтеров", names.error()));
  std::vector<std::string> list;
  for (auto& name : *names) {
    if (!name.empty()) list.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes, which is the UTF-8 byte order.
  std::ranges::sort(list);
  // unique drops only neighbouring repeats, so it relies on the sort: B, A, B becomes A, B, B and
  // then A, B.
  const auto repeats = std::ranges::unique(list);
  list.erase(repeats.begin(), repeats.end());
  return list;
}

std::expected<PrinterHandle, std::string> open_printer(platform::Spooler& spooler,
                                                       std::string_view name) {
  auto printer = spooler.open(name);
  if (!printer) return std::unexpected(win32_error("Не удалось открыть принтер", printer.error()));
  // Ownership moves to a pointer whose deleter also closes the printer.
  return PrinterHandle(printer->release());
}

std::string win32_error(std::string_view sentence, const platform::SpoolError& error) {
  std::string text = std::string(sentence) + ": ";
  switch (error.kind) {
    case platform::SpoolError::Kind::system:
      return text + error.message + " (os error " + std::to_string(error.code) + ")";
    case platform::SpoolError::Kind::service:
      return text + error.message;
    case platform::SpoolError::Kind::service_down:
      return text + "Служба печати не запущена.";
  }
  // Reached only by a kind outside the three cases.
  return text + error.message;
}

}  // namespace printing
