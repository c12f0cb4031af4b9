/*
 * Takes a job from the shared state, prints it and writes the outcome back. print_worker repeats
 * print_next_job, which passes choose_job to the state as the filter and later reports by the
 * request's id. print_job renders the label once, then sends it either as TSPL bytes through
 * spool_tspl or as a picture through print_with_driver. Both return text or an error sentence,
 * which become the job's detail and its submitted or error status, so a failed job does not end
 * the loop.
 */
#include "printing/print_worker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "printing/printer_access.h"
#include "printing/render.h"
#include "printing/tspl.h"

namespace printing {
namespace {

constexpr std::string_view kSubmitted = "Передано в очередь Windows · задание ";

// Any source other than these two passes, whatever the settings say.
bool source_passes(const state::Settings& settings, std::string_view source) {
  if (source == "ozon") return settings.auto_print;
  if (source == "wb") return settings.auto_print && settings.wb_enabled;
  return true;
}

// to_chars ignores the locale, so the decimal sign is a point: 58 gives "58.0".
std::string one_decimal(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

// Four bytes a pixel (blue, green, red, 255), as the driver draws them.
std::vector<std::uint8_t> driver_pixels(const LabelBitmap& bitmap) {
  // The fill already sets the fourth byte of each pixel to 255; the loop writes only the other
  // three.
  std::vector<std::uint8_t> out(bitmap.pixels.size() * 4, 255);
  for (std::size_t i = 0; i < bitmap.pixels.size(); ++i)
    out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = bitmap.pixels[i];
  return out;
}

// The note added to the detail when the driver prints on paper of another size.
std::string paper_note(const platform::DeviceCaps& caps, const state::PrintProfile& profile) {
  // Device pixels become millimetres: 464 pixels at 203 dpi are 464 × 25.4 / 203 = 58.06 mm,
  // within 1 mm of a 58 mm label, so no note appears. print_pages has already refused a resolution
  // of zero, which would be divided by here.
  const double paper_w = caps.physical_width * 25.4 / caps.dpi_x;
  const double paper_h = caps.physical_height * 25.4 / caps.dpi_y;
  if (std::abs(paper_w - profile.width_mm) <= 1.0 && std::abs(paper_h - profile.height_mm) <= 1.0)
    return "";
  return " · Драйвер использует бумагу " + one_decimal(paper_w) + " × " + one_decimal(paper_h) +
         " мм. Проверьте формат в свойствах принтера Windows.";
}

// The driver document needs its own release() before the memory goes; as a deleter this happens on
// every way out, after an abort as well.
struct ReleaseDocument {
  void operator()(platform::DriverDocument* document) const {
    document->release();
    delete document;
  }
};
using DocumentHandle = std::unique_ptr<platform::DriverDocument, ReleaseDocument>;

// Prints the pages of a started document and ends it.
std::expected<void, std::string> print_pages(platform::DriverDocument& document,
                                             const platform::DeviceCaps& caps,
                                             const state::PrintProfile& profile,
                                             std::uint32_t copies, const LabelBitmap& bitmap) {
  // The document is already started at this point. Every error return here leaves it open, and
  // print_with_driver aborts it.
  if (caps.dpi_x <= 0 || caps.dpi_y <= 0)
    return std::unexpected("Драйвер не сообщил разрешение принтера.");
  // The negative offsets move the origin from the printable area to the corner of the paper, so
  // the label is measured from the paper's edge. A width of 58 mm at 203 dpi is 463.5 pixels,
  // rounded to 464.
  const platform::PageRect where{
      .x = -caps.physical_offset_x,
      .y = -caps.physical_offset_y,
      .width = round_clamped<int>(caps.dpi_x * profile.width_mm / 25.4),
      .height = round_clamped<int>(caps.dpi_y * profile.height_mm / 25.4),
  };
  // Converted once and drawn again for each copy.
  const std::vector<std::uint8_t> pixels = driver_pixels(bitmap);
  const platform::DriverPicture picture{static_cast<int>(bitmap.width),
                                        static_cast<int>(bitmap.height), pixels};
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    if (auto started = document.start_page(); !started)
      return std::unexpected(win32_error("Не удалось начать страницу", started.error()));
    if (auto drawn = document.draw(picture, where); !drawn)
      return std::unexpected(win32_error("Ошибка вывода этикетки", drawn.error()));
    if (auto ended = document.end_page(); !ended)
      return std::unexpected(win32_error("Не удалось завершить страницу", ended.error()));
  }
  // Ended once after the last page, so all copies form a single spooler job.
  if (auto ended = document.end(); !ended)
    return std::unexpected(win32_error("Не удалось передать задание", ended.error()));
  return {};
}

std::expected<std::string, std::string> print_job(platform::Spooler& spooler,
                                                  const state::Job& job) {
  // Rendering comes first, so a label that cannot be drawn fails before a printer is opened.
  auto bitmap = render_label(job.settings, job.request, true);
  if (!bitmap) return std::unexpected(bitmap.error());
  // Refused whichever print method the job has.
  if (job.test_output) return std::unexpected("Тестовый экспорт недоступен в коммерческой сборке.");
  if (job.settings.method == state::PrintMethod::driver)
    return print_with_driver(spooler, job.settings, job.request.copies, *bitmap);
  // The copy count goes into the TSPL text, so the raw document is sent once however many copies
  // are wanted.
  const auto number = spool_tspl(spooler, job.settings.printer,
                                 tspl_job_text(job.settings, job.request.copies, *bitmap));
  if (!number) return std::unexpected(number.error());
  return std::string(kSubmitted) + std::to_string(*number);
}

}  // namespace

std::optional<std::size_t> choose_job(const state::Settings& settings,
                                      std::span<const state::Job> jobs) {
  // Position in the list stands for age. A job held back by the settings does not block those
  // behind it: with a held "wb" job first and a "manual" one second, the result is 1.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].status == state::JobStatus::queued &&
        source_passes(settings, jobs[i].request.source))
      return i;
  }
  return std::nullopt;
}

void print_next_job(state::AppState& state, platform::Spooler& spooler) {
  const std::optional<state::Job> job = state::start_next_job(state, choose_job);
  // No job means no outcome to record; print_worker just calls again.
  if (!job) return;
  const auto outcome = print_job(spooler, *job);
  state::finish_job(state, job->request.id,
                    outcome ? state::JobStatus::submitted : state::JobStatus::error,
                    outcome ? *outcome : outcome.error());
}

void print_worker(state::AppState& state, platform::Spooler& spooler) {
  for (;;) print_next_job(state, spooler);
}

std::expected<std::uint32_t, std::string> spool_tspl(platform::Spooler& spooler,
                                                     std::string_view printer_name,
                                                     std::string_view text) {
  auto printer = open_printer(spooler, printer_name);
  if (!printer) return std::unexpected(printer.error());
  platform::Printer& spool = **printer;
  const auto job_number = spool.start_raw_document(kDocumentName);
  // Nothing has been started yet, so this failure returns without abort(); every later one goes
  // through it.
  if (!job_number)
    return std::unexpected(win32_error("Ошибка очереди Windows", job_number.error()));
  // The sentence is made before abort(), so that no other spooler call comes between the failure
  // and its text.
  const auto abort = [&](std::string_view sentence, const platform::SpoolError& error) {
    std::string text = win32_error(sentence, error);
    spool.abort();
    return std::unexpected(std::move(text));
  };
  if (auto started = spool.start_page(); !started)
    return abort("Не удалось начать страницу", started.error());
  // The spooler may accept only part of the text: if it takes 600 of 1000 bytes, the next call
  // offers the remaining 400.
  for (std::size_t position = 0; position < text.size();) {
    const auto written = spool.write(text.substr(position));
    if (!written) return abort("Не удалось передать данные принтеру", written.error());
    // A success that wrote nothing would keep the loop going forever, so it counts as a failure.
    // It carries no error of its own, hence last_error().
    if (*written == 0) return abort("Не удалось передать данные принтеру", spool.last_error());
    // The clamp keeps position within the text whatever count is reported.
    position += std::min(*written, text.size() - position);
  }
  if (auto ended = spool.end_page(); !ended)
    return abort("Не удалось завершить задание", ended.error());
  if (auto ended = spool.end_document(); !ended)
    return abort("Не удалось завершить задание", ended.error());
  return *job_number;
}

std::expected<std::string, std::string> print_with_driver(platform::Spooler& spooler,
                                                          const state::PrintProfile& profile,
                                                          std::uint32_t copies,
                                                          const LabelBitmap& bitmap) {
  auto printer = open_printer(spooler, profile.printer);
  if (!printer) return std::unexpected(printer.error());
  platform::Printer& driver = **printer;
  // The order matters: the driver's settings are probed, read and given the label's paper before
  // the document is created from this printer.
  if (auto probed = driver.probe_driver_settings(); !probed)
    return std::unexpected(win32_error("Не удалось получить настройки драйвера", probed.error()));
  if (auto read = driver.read_driver_settings(); !read)
    return std::unexpected(win32_error("Ошибка настроек драйвера", read.error()));
  // Tenths of a millimetre in 16 bits: 58.5 mm becomes 585, and anything above 3276.7 mm is
  // clamped to 32767.
  const platform::LabelPaper paper{
      .width_tenths_mm = round_clamped<std::int16_t>(profile.width_mm * 10),
      .length_tenths_mm = round_clamped<std::int16_t>(profile.height_mm * 10),
      .dpi = profile.dpi,
  };
  if (auto set = driver.set_label_paper(paper); !set)
    return std::unexpected(win32_error("Драйвер отклонил формат этикетки", set.error()));
  auto created = driver.create_driver_document();
  if (!created)
    return std::unexpected(win32_error("Не удалось подключиться к драйверу", created.error()));
  // This release() is the smart pointer's and only hands over ownership. The handle is declared
  // after the printer, so the document is released before the printer closes.
  DocumentHandle document(created->release());
  const auto job_number = document->start(kDocumentName);
  if (!job_number)
    return std::unexpected(win32_error("Не удалось создать задание печати", job_number.error()));
  // The same capabilities place the pages and later decide on the paper note.
  const platform::DeviceCaps caps = document->caps();
  if (auto printed = print_pages(*document, caps, profile, copies, bitmap); !printed) {
    document->abort();
    return std::unexpected(printed.error());
  }
  return std::string(kSubmitted) + std::to_string(*job_number) + paper_note(caps, profile);
}

}  // namespace printing
