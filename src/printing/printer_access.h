// Printers of the system's spooler: the list for the printer choice, opening one by name, and
// the sentence of a failed spooler call.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace printing {

// Closes the printer when the handle goes away, so every way out closes it once.
struct ClosePrinter {
  void operator()(platform::Printer* printer) const;
};
using PrinterHandle = std::unique_ptr<platform::Printer, ClosePrinter>;

// The printer names, each once, in ascending order of their UTF-8 bytes; empty names left out.
std::expected<std::vector<std::string>, std::string> list_printers(platform::Spooler& spooler);

// Any name goes to the spooler as it is; its refusal comes back as the sentence.
std::expected<PrinterHandle, std::string> open_printer(platform::Spooler& spooler,
                                                       std::string_view name);

// "<sentence>: <system message> (os error <code>)" for an error of the system; the print
// service's own text in place of the system's message and code; or that the service is not
// running.
std::string win32_error(std::string_view sentence, const platform::SpoolError& error);

}  // namespace printing
