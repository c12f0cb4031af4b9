// The system's print spooler: printer names, raw documents and documents drawn through the
// printer's driver. The steps and their order are those of the Windows spooler and GDI, so that
// every implementation fails at the same places with its own error code and message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A failed spooler or driver call, taken right after the call. Most are errors of the system:
// its error code and its message (no trailing white space), as Windows reports every spooler
// failure. A print service that answers with statuses of its own reports its status and text
// instead, and one that is not running says so.
struct SpoolError {
  enum class Kind {
    system,        // `code` is the system's error code
    service,       // `code` is the print service's own status; `message` is its text
    service_down,  // the print service is not running; `message` tells what failed
  };
  std::uint32_t code = 0;
  std::string message;
  Kind kind = Kind::system;
};

template <class T>
using SpoolResult = std::expected<T, SpoolError>;

// What the driver reports of the page it prints on, in device pixels (GetDeviceCaps). A value
// the driver does not know is 0.
struct DeviceCaps {
  int dpi_x = 0;
  int dpi_y = 0;
  int physical_width = 0;
  int physical_height = 0;
  int physical_offset_x = 0;
  int physical_offset_y = 0;
};

// The label's paper for the driver's settings: portrait, a custom size in tenths of a
// millimetre, no form name, one copy (the caller prints one page per copy). `dpi` is the label's
// own resolution, used only where the printer reports none.
struct LabelPaper {
  std::int16_t width_tenths_mm = 0;
  std::int16_t length_tenths_mm = 0;
  std::uint32_t dpi = 0;
};

// A picture for the driver: 32 bits a pixel (blue, green, red, a fourth byte), rows from the top.
struct DriverPicture {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
};

// Where the picture goes on the page, in device pixels; it is stretched to this size.
struct PageRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A document drawn through the driver (a printer device context). Order: start, then per page
// start_page, draw, end_page, then end; abort after a successful start when anything fails;
// release always, last. Destroying the object releases nothing by itself.
class DriverDocument {
 public:
  virtual ~DriverDocument() = default;
  // Starts the document; the result is the spooler's job number.
  virtual SpoolResult<std::uint32_t> start(std::string_view name) = 0;
  virtual DeviceCaps caps() = 0;
  virtual SpoolResult<void> start_page() = 0;
  // Stretches the picture onto the page, keeping black pixels where it shrinks.
  virtual SpoolResult<void> draw(const DriverPicture& picture, PageRect where) = 0;
  virtual SpoolResult<void> end_page() = 0;
  virtual SpoolResult<void> end() = 0;
  virtual void abort() = 0;
  virtual void release() = 0;
};

// An open printer (a spooler handle). Close it exactly once, last, on every way out, and before
// its spooler goes away.
//
// Raw documents: start_raw_document, start_page, write until everything is written, end_page,
// end_document; abort after a successful start_raw_document when a later step fails.
//
// Driver settings: probe_driver_settings, read_driver_settings, set_label_paper, then
// create_driver_document, which prints with the settings so changed.
class Printer {
 public:
  virtual ~Printer() = default;

  // Starts a document of data type "RAW"; the result is the spooler's job number (never 0).
  virtual SpoolResult<std::uint32_t> start_raw_document(std::string_view name) = 0;
  virtual SpoolResult<void> start_page() = 0;
  // Hands bytes to the printer; the result is how many it took, which may be fewer than given,
  // or 0 (then `last_error` tells why).
  virtual SpoolResult<std::size_t> write(std::string_view bytes) = 0;
  // The system's error of the last call, for a call that failed without saying so.
  virtual SpoolError last_error() = 0;
  virtual SpoolResult<void> end_page() = 0;
  virtual SpoolResult<void> end_document() = 0;
  virtual void abort() = 0;
  virtual void close() = 0;

  // Asks the driver how large its settings record is. A size smaller than the settings record
  // itself (0 included) is a failure here: there would be no record to read or change.
  virtual SpoolResult<void> probe_driver_settings() = 0;
  // Reads the driver's current settings into a record of the probed size.
  virtual SpoolResult<void> read_driver_settings() = 0;
  // Changes the read settings to the label's paper and has the driver check them; every other
  // setting stays as the driver had it.
  virtual SpoolResult<void> set_label_paper(const LabelPaper& paper) = 0;
  virtual SpoolResult<std::unique_ptr<DriverDocument>> create_driver_document() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // The local printers and connections, as the system reports them: in its order, possibly
  // with repeats or empty names.
  virtual SpoolResult<std::vector<std::string>> printer_names() = 0;
  // Opens a printer by name; the name is not checked before the system sees it.
  virtual SpoolResult<std::unique_ptr<Printer>> open(std::string_view name) = 0;
};

// The system's own spooler.
std::unique_ptr<Spooler> system_spooler();

}  // namespace platform
