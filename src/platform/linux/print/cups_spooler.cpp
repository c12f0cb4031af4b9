// The spooler through libcups. Raw documents go to the queue unchanged; driver documents are
// sent as PWG raster pages at the printer's resolution on paper of the label's size.
#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/spooler.h"

namespace platform {
namespace {

// The scheduler's answer to the last request of this thread. libcups reports a scheduler it
// cannot reach as "service unavailable" with the system's message.
SpoolError cups_error() {
  const ipp_status_t status = cupsLastError();
  const char* message = cupsLastErrorString();
  return {static_cast<std::uint32_t>(status), message ? message : "",
          status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ? SpoolError::Kind::service_down
                                                         : SpoolError::Kind::service};
}

// An HTTP status of a document's request; no status at all is a failed connection.
SpoolError http_error(http_t* http, http_status_t status) {
  if (status == HTTP_STATUS_ERROR) {
    const int code = httpError(http);
    if (code == 0) return cups_error();
    return {static_cast<std::uint32_t>(code), std::strerror(code)};
  }
  return {static_cast<std::uint32_t>(status), httpStatus(status), SpoolError::Kind::service};
}

bool failed(ipp_status_t status) {
  return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

struct FreeDest {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, FreeDest>;

struct CloseHttp {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, CloseHttp>;

struct FreeDestInfo {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfo = std::unique_ptr<cups_dinfo_t, FreeDestInfo>;

// A connection to the scheduler, a destination looked up on it and the destination's
// information, kept from one document to the next of the same printer: a lookup, its attributes
// and a new connection for each label would cost more than the label itself. A session whose
// request failed is not kept, so the next document looks everything up afresh.
struct Session {
  Http http;
  Dest dest;
  DestInfo info;  // asked for by the first document that needs it
};

// The kept session, handed to the next opening of its printer; another printer's replaces it.
class SessionStore {
 public:
  std::optional<Session> take(std::string_view name) {
    std::lock_guard guard(lock_);
    std::optional<Session> session = std::exchange(kept_, std::nullopt);
    if (session && session->dest->name != name) return std::nullopt;
    return session;
  }
  void keep(Session session) {
    std::lock_guard guard(lock_);
    kept_ = std::move(session);
  }

 private:
  std::mutex lock_;
  std::optional<Session> kept_;
};

// The printer's session, destination info and what the driver settings chose.
struct Queue {
  http_t* http() const { return session.http.get(); }
  cups_dest_t* dest() const { return session.dest.get(); }
  cups_dinfo_t* info() const { return session.info.get(); }

  Session session;
  cups_size_t paper{};  // the paper the printer will print on, hundredths of a millimetre
  int dpi = 0;          // the printer's resolution, 0 when it reports none
  // No request failed or is still open: the session can serve the next document.
  bool clean = true;
};

// A page of 8-bit grey pixels (0 black, 255 white) the size of the paper.
class Page {
 public:
  void reset(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * height, 255);
  }

  // Stretches the picture onto the rectangle; a page pixel covering several picture pixels
  // takes the darkest of them, so thin black lines survive a reduction.
  void draw(const DriverPicture& picture, PageRect where) {
    if (where.width <= 0 || where.height <= 0 || picture.width <= 0 || picture.height <= 0) return;
    const int x_end = std::min<long long>(width_, static_cast<long long>(where.x) + where.width);
    const int y_end = std::min<long long>(height_, static_cast<long long>(where.y) + where.height);
    for (int y = std::max(0, where.y); y < y_end; ++y) {
      const auto [sy0, sy1] = span_of(y - where.y, where.height, picture.height);
      for (int x = std::max(0, where.x); x < x_end; ++x) {
        const auto [sx0, sx1] = span_of(x - where.x, where.width, picture.width);
        std::uint8_t darkest = 255;
        for (long long sy = sy0; sy < sy1; ++sy) {
          for (long long sx = sx0; sx < sx1; ++sx)
            darkest = std::min(darkest, picture.pixels[(sy * picture.width + sx) * 4]);
        }
        pixels_[static_cast<std::size_t>(y) * width_ + x] = darkest;
      }
    }
  }

  // One row at one bit a pixel, 1 for black, the leftmost pixel in the most significant bit.
  void pack_row(int y, std::vector<unsigned char>& row) const {
    std::fill(row.begin(), row.end(), 0);
    const std::uint8_t* source = pixels_.data() + static_cast<std::size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      if (source[x] < 128) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
  }

 private:
  // The picture pixels [first, last) that destination pixel i of n covers.
  static std::pair<long long, long long> span_of(long long i, long long n, long long size) {
    const long long first = i * size / n;
    return {first, std::max(first + 1, (i + 1) * size / n)};
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

class CupsDocument : public DriverDocument {
 public:
  explicit CupsDocument(Queue& queue) : queue_(queue) {}

  SpoolResult<std::uint32_t> start(std::string_view name) override {
    const std::string title(name);
    cups_option_t* options = nullptr;
    int count = cupsAddOption("media", queue_.paper.media, 0, &options);
    count = cupsAddOption("copies", "1", count, &options);  // one page per copy instead
    queue_.clean = false;
    const ipp_status_t created = cupsCreateDestJob(queue_.http(), queue_.dest(), queue_.info(),
                                                   &job_, title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (failed(created) || job_ == 0) return std::unexpected(cups_error());
    const http_status_t status =
        cupsStartDestDocument(queue_.http(), queue_.dest(), queue_.info(), job_, title.c_str(),
                              "image/pwg-raster", 0, nullptr, 1);
    if (status != HTTP_STATUS_CONTINUE) {
      cancel();
      return std::unexpected(http_error(queue_.http(), status));
    }
    raster_ = cupsRasterOpenIO(&CupsDocument::send, this, CUPS_RASTER_WRITE_PWG);
    if (!raster_) {
      cancel();
      return std::unexpected(cups_error());
    }
    return static_cast<std::uint32_t>(job_);
  }

  DeviceCaps caps() override {
    const int dpi = queue_.dpi;
    return {dpi, dpi, pixels(queue_.paper.width), pixels(queue_.paper.length), 0, 0};
  }

  SpoolResult<void> start_page() override {
    const DeviceCaps size = caps();
    page_.reset(size.physical_width, size.physical_height);
    return {};
  }

  SpoolResult<void> draw(const DriverPicture& picture, PageRect where) override {
    if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
      return std::unexpected(SpoolError{EINVAL, std::strerror(EINVAL)});
    page_.draw(picture, where);
    return {};
  }

  SpoolResult<void> end_page() override {
    cups_page_header2_t header;
    pwg_media_t* media = pwgMediaForSize(queue_.paper.width, queue_.paper.length);
    if (!media || !cupsRasterInitPWGHeader(&header, media, "black_1", queue_.dpi, queue_.dpi,
                                           "one-sided", nullptr))
      return std::unexpected(cups_error());
    // The header truncates; the page is rounded like the label, so they match pixel for pixel.
    header.cupsWidth = static_cast<unsigned>(pixels(queue_.paper.width));
    header.cupsHeight = static_cast<unsigned>(pixels(queue_.paper.length));
    header.cupsBytesPerLine = (header.cupsWidth + 7) / 8;
    if (!cupsRasterWriteHeader2(raster_, &header)) return std::unexpected(send_error());
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      page_.pack_row(static_cast<int>(y), row);
      if (!cupsRasterWritePixels(raster_, row.data(), static_cast<unsigned>(row.size())))
        return std::unexpected(send_error());
    }
    return {};
  }

  SpoolResult<void> end() override {
    cupsRasterClose(raster_);
    raster_ = nullptr;
    if (failed(cupsFinishDestDocument(queue_.http(), queue_.dest(), queue_.info())))
      return std::unexpected(cups_error());
    queue_.clean = true;
    return {};
  }

  void abort() override {
    release();
    cancel();
    queue_.clean = false;
  }

  void release() override {
    if (raster_) cupsRasterClose(raster_);
    raster_ = nullptr;
  }

 private:
  static ssize_t send(void* context, unsigned char* bytes, size_t size) {
    auto* self = static_cast<CupsDocument*>(context);
    self->status_ =
        cupsWriteRequestData(self->queue_.http(), reinterpret_cast<const char*>(bytes), size);
    return self->status_ == HTTP_STATUS_CONTINUE ? static_cast<ssize_t>(size) : -1;
  }

  SpoolError send_error() const { return http_error(queue_.http(), status_); }

  // Hundredths of a millimetre as device pixels, halves away from zero.
  int pixels(int hundredths_mm) const {
    return static_cast<int>(std::lround(hundredths_mm * static_cast<double>(queue_.dpi) / 2540));
  }

  // On a connection of its own: the job's connection may be in the middle of a document.
  void cancel() {
    if (job_ != 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_.dest()->name, job_, 0);
    job_ = 0;
  }

  Queue& queue_;
  int job_ = 0;
  cups_raster_t* raster_ = nullptr;
  http_status_t status_ = HTTP_STATUS_CONTINUE;
  Page page_;
};

// Paper of the label's own size, without margins.
cups_size_t custom_paper(int width, int length) {
  cups_size_t paper{};
  paper.width = width;
  paper.length = length;
  pwgFormatSizeName(paper.media, sizeof paper.media, "custom", nullptr, width, length, nullptr);
  return paper;
}

// Whether one of the printer's paper sizes is a range that holds this size.
bool custom_range_holds(ipp_attribute_t* sizes, int width, int length) {
  const auto holds = [](ipp_t* size, const char* name, int value) {
    ipp_attribute_t* dimension = ippFindAttribute(size, name, IPP_TAG_ZERO);
    if (!dimension || ippGetValueTag(dimension) != IPP_TAG_RANGE) return false;
    int upper = 0;
    const int lower = ippGetRange(dimension, 0, &upper);
    return lower <= value && value <= upper;
  };
  for (int i = 0; i < ippGetCount(sizes); ++i) {
    ipp_t* size = ippGetCollection(sizes, i);
    if (holds(size, "x-dimension", width) && holds(size, "y-dimension", length)) return true;
  }
  return false;
}

class CupsPrinter : public Printer {
 public:
  CupsPrinter(Session session, SessionStore& store) : store_(store) {
    queue_.session = std::move(session);
  }

  SpoolResult<std::uint32_t> start_raw_document(std::string_view name) override {
    const std::string title(name);
    queue_.clean = false;
    if (!queue_.info()) queue_.session.info.reset(cupsCopyDestInfo(queue_.http(), queue_.dest()));
    if (!queue_.info()) return std::unexpected(cups_error());
    if (failed(cupsCreateDestJob(queue_.http(), queue_.dest(), queue_.info(), &job_, title.c_str(),
                                 0, nullptr))) {
      return std::unexpected(cups_error());
    }
    const http_status_t status =
        cupsStartDestDocument(queue_.http(), queue_.dest(), queue_.info(), job_, title.c_str(),
                              CUPS_FORMAT_RAW, 0, nullptr, 1);
    if (status != HTTP_STATUS_CONTINUE) {
      abort();
      return std::unexpected(http_error(queue_.http(), status));
    }
    return static_cast<std::uint32_t>(job_);
  }

  // A raw document has no pages for the scheduler.
  SpoolResult<void> start_page() override { return {}; }
  SpoolResult<void> end_page() override { return {}; }

  SpoolResult<std::size_t> write(std::string_view bytes) override {
    last_status_ = cupsWriteRequestData(queue_.http(), bytes.data(), bytes.size());
    if (last_status_ != HTTP_STATUS_CONTINUE)
      return std::unexpected(http_error(queue_.http(), last_status_));
    return bytes.size();
  }

  SpoolError last_error() override { return http_error(queue_.http(), last_status_); }

  SpoolResult<void> end_document() override {
    if (failed(cupsFinishDestDocument(queue_.http(), queue_.dest(), queue_.info())))
      return std::unexpected(cups_error());
    queue_.clean = true;
    return {};
  }

  void abort() override {
    // On a connection of its own: this one may be in the middle of the document.
    if (job_ != 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_.dest()->name, job_, 0);
    job_ = 0;
    queue_.clean = false;
  }

  void close() override {
    if (queue_.clean) store_.keep(std::move(queue_.session));
    queue_.session = {};
  }

  SpoolResult<void> probe_driver_settings() override {
    // The driver's papers and resolution are asked anew for each document.
    queue_.session.info.reset(cupsCopyDestInfo(queue_.http(), queue_.dest()));
    if (!queue_.info()) {
      queue_.clean = false;
      return std::unexpected(cups_error());
    }
    return {};
  }

  SpoolResult<void> read_driver_settings() override {
    ipp_attribute_t* resolution =
        cupsFindDestDefault(queue_.http(), queue_.dest(), queue_.info(), "printer-resolution");
    if (resolution && ippGetValueTag(resolution) == IPP_TAG_RESOLUTION) {
      ipp_res_t units;
      int y;
      const int x = ippGetResolution(resolution, 0, &y, &units);
      printer_dpi_ = units == IPP_RES_PER_INCH ? x : static_cast<int>(x * 2.54 + 0.5);
    }
    return {};
  }

  SpoolResult<void> set_label_paper(const LabelPaper& paper) override {
    const int width = paper.width_tenths_mm * 10;
    const int length = paper.length_tenths_mm * 10;
    if (width <= 0 || length <= 0)
      return std::unexpected(SpoolError{IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                                        ippErrorString(IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES)});
    queue_.dpi = printer_dpi_ > 0 ? printer_dpi_ : static_cast<int>(paper.dpi);
    queue_.paper = choose_paper(width, length);
    return {};
  }

  SpoolResult<std::unique_ptr<DriverDocument>> create_driver_document() override {
    return std::make_unique<CupsDocument>(queue_);
  }

 private:
  // The label's own size where the printer takes it: any size within its custom range, or when
  // it names no paper at all. Otherwise a listed paper of that size, else the queue's default
  // (the driver would otherwise print on its first listed paper and cut the label).
  cups_size_t choose_paper(int width, int length) {
    http_t* http = queue_.http();
    cups_dest_t* dest = queue_.dest();
    if (custom_range_holds(cupsFindDestSupported(http, dest, queue_.info(), "media-size"), width,
                           length) ||
        cupsGetDestMediaCount(http, dest, queue_.info(), CUPS_MEDIA_FLAGS_DEFAULT) == 0)
      return custom_paper(width, length);
    cups_size_t paper{};
    if (cupsGetDestMediaBySize(http, dest, queue_.info(), width, length, CUPS_MEDIA_FLAGS_DEFAULT,
                               &paper))
      return paper;
    ipp_attribute_t* fallback = cupsFindDestDefault(http, dest, queue_.info(), "media");
    const char* name = fallback ? ippGetString(fallback, 0, nullptr) : nullptr;
    if (name &&
        cupsGetDestMediaByName(http, dest, queue_.info(), name, CUPS_MEDIA_FLAGS_DEFAULT, &paper))
      return paper;
    return custom_paper(width, length);
  }

  SessionStore& store_;
  Queue queue_;
  int job_ = 0;
  http_status_t last_status_ = HTTP_STATUS_CONTINUE;
  int printer_dpi_ = 0;
};

class CupsSpooler : public Spooler {
 public:
  SpoolResult<std::vector<std::string>> printer_names() override {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    const ipp_status_t status = cupsLastError();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      if (!dests[i].instance) names.emplace_back(dests[i].name);
    }
    cupsFreeDests(count, dests);
    // No printer at all is an empty list, not a failure.
    if (count == 0 && failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND)
      return std::unexpected(cups_error());
    return names;
  }

  SpoolResult<std::unique_ptr<Printer>> open(std::string_view name) override {
    // An empty name would give the default destination here; no printer has that name.
    if (name.empty())
      return std::unexpected(SpoolError{IPP_STATUS_ERROR_NOT_FOUND,
                                        ippErrorString(IPP_STATUS_ERROR_NOT_FOUND),
                                        SpoolError::Kind::service});
    // A kept session that fails its check may only have lost its connection: start afresh.
    if (auto kept = sessions_.take(name); kept && check_not_stopped(*kept))
      return std::make_unique<CupsPrinter>(std::move(*kept), sessions_);
    auto session = connect(std::string(name));
    if (!session) return std::unexpected(session.error());
    if (auto checked = check_not_stopped(*session); !checked)
      return std::unexpected(checked.error());
    return std::make_unique<CupsPrinter>(std::move(*session), sessions_);
  }

 private:
  static SpoolResult<Session> connect(const std::string& name) {
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                           nullptr));
    if (!http) {
      // Nothing answers where the scheduler listens.
      const int code = errno;
      return std::unexpected(SpoolError{static_cast<std::uint32_t>(code), std::strerror(code),
                                        SpoolError::Kind::service_down});
    }
    Dest dest(cupsGetNamedDest(http.get(), name.c_str(), nullptr));
    if (!dest) return std::unexpected(cups_error());
    return Session{std::move(http), std::move(dest)};
  }

  // A stopped queue would keep the job without printing it while the job reads "submitted". The
  // state is asked anew for each document; the rest of the destination does not change it.
  static SpoolResult<void> check_not_stopped(const Session& session) {
    const cups_dest_t& dest = *session.dest;
    const char* uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri ? uri : "");
    static const char* const wanted[] = {"printer-state", "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(session.http.get(), request, "/");
    if (!response || failed(cupsLastError())) {
      ippDelete(response);
      return std::unexpected(cups_error());
    }
    const int state = ippGetInteger(ippFindAttribute(response, "printer-state", IPP_TAG_ENUM), 0);
    const char* why =
        ippGetString(ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO), 0, nullptr);
    SpoolError stopped{IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, why && *why ? why : "Printer stopped.",
                       SpoolError::Kind::service};
    ippDelete(response);
    if (state == IPP_PSTATE_STOPPED) return std::unexpected(std::move(stopped));
    return {};
  }

  SessionStore sessions_;
};

}  // namespace

std::unique_ptr<Spooler> system_spooler() {
  return std::make_unique<CupsSpooler>();
}

}  // namespace platform
