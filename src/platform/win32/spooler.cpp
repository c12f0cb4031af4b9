// The Windows spooler (winspool) for raw documents and GDI for documents drawn through the
// printer's driver.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/spooler.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Longest printer name read from the spooler's list, in UTF-16 units.
constexpr std::size_t kMaxNameUnits = 32768;

// The system's error and its message, as the printing sentences carry them.
SpoolError system_error(DWORD code) {
  std::string message = os_error_text(static_cast<int>(code));
  message.erase(message.rfind(" (os error "));
  return {static_cast<std::uint32_t>(code), std::move(message)};
}

SpoolError last_system_error() {
  return system_error(GetLastError());
}

// A zero-filled buffer of at least `bytes`, rounded up to whole 8-byte units so that the
// records the system writes into it are aligned.
std::vector<std::uint64_t> aligned_buffer(std::size_t bytes) {
  return std::vector<std::uint64_t>((bytes + 7) / 8, 0);
}

class GdiDocument : public DriverDocument {
 public:
  explicit GdiDocument(HDC dc) : dc_(dc) {}

  SpoolResult<std::uint32_t> start(std::string_view name) override {
    const std::wstring title = win32::wide_of(name);
    DOCINFOW info{};
    info.cbSize = sizeof info;
    info.lpszDocName = title.c_str();
    const int job = StartDocW(dc_, &info);
    if (job <= 0) return std::unexpected(last_system_error());
    return static_cast<std::uint32_t>(job);
  }

  DeviceCaps caps() override {
    return {GetDeviceCaps(dc_, LOGPIXELSX),      GetDeviceCaps(dc_, LOGPIXELSY),
            GetDeviceCaps(dc_, PHYSICALWIDTH),   GetDeviceCaps(dc_, PHYSICALHEIGHT),
            GetDeviceCaps(dc_, PHYSICALOFFSETX), GetDeviceCaps(dc_, PHYSICALOFFSETY)};
  }

  SpoolResult<void> start_page() override {
    if (StartPage(dc_) <= 0) return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<void> draw(const DriverPicture& picture, PageRect where) override {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
      return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
    // Black wins where several picture pixels meet in one printer pixel.
    SetStretchBltMode(dc_, BLACKONWHITE);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int lines =
        StretchDIBits(dc_, where.x, where.y, where.width, where.height, 0, 0, picture.width,
                      picture.height, picture.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (lines == 0 || lines == static_cast<int>(GDI_ERROR))
      return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<void> end_page() override {
    if (EndPage(dc_) <= 0) return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<void> end() override {
    if (EndDoc(dc_) <= 0) return std::unexpected(last_system_error());
    return {};
  }

  void abort() override { AbortDoc(dc_); }

  void release() override {
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
  }

 private:
  HDC dc_;
};

class WinspoolPrinter : public Printer {
 public:
  WinspoolPrinter(HANDLE handle, std::wstring name) : handle_(handle), name_(std::move(name)) {}

  SpoolResult<std::uint32_t> start_raw_document(std::string_view name) override {
    std::wstring title = win32::wide_of(name);
    wchar_t raw[] = L"RAW";
    DOC_INFO_1W info{title.data(), nullptr, raw};
    const DWORD job = StartDocPrinterW(handle_, 1, reinterpret_cast<BYTE*>(&info));
    if (job == 0) return std::unexpected(last_system_error());
    return job;
  }

  SpoolResult<void> start_page() override {
    if (!StartPagePrinter(handle_)) return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<std::size_t> write(std::string_view bytes) override {
    // One call takes at most a DWORD's worth; the caller writes the rest in further calls.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    DWORD written = 0;
    const BOOL done = WritePrinter(handle_, const_cast<char*>(bytes.data()), size, &written);
    last_error_ = GetLastError();
    if (!done) return std::unexpected(system_error(last_error_));
    return written;
  }

  SpoolError last_error() override { return system_error(last_error_); }

  SpoolResult<void> end_page() override {
    if (!EndPagePrinter(handle_)) return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<void> end_document() override {
    if (!EndDocPrinter(handle_)) return std::unexpected(last_system_error());
    return {};
  }

  void abort() override { AbortPrinter(handle_); }

  void close() override {
    if (handle_) ClosePrinter(handle_);
    handle_ = nullptr;
  }

  SpoolResult<void> probe_driver_settings() override {
    const LONG size = DocumentPropertiesW(nullptr, handle_, name_.data(), nullptr, nullptr, 0);
    if (size < 0) return std::unexpected(last_system_error());
    // Too small to hold the members changed for the label: nothing to read or change.
    if (static_cast<std::size_t>(size) < kSmallestSettings)
      return std::unexpected(system_error(ERROR_INVALID_DATA));
    settings_ = aligned_buffer(static_cast<std::size_t>(size));
    return {};
  }

  SpoolResult<void> read_driver_settings() override {
    if (DocumentPropertiesW(nullptr, handle_, name_.data(), settings(), nullptr, DM_OUT_BUFFER) < 0)
      return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<void> set_label_paper(const LabelPaper& paper) override {
    DEVMODEW* mode = settings();
    mode->dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    mode->dmFields &= ~static_cast<DWORD>(DM_FORMNAME);
    mode->dmOrientation = DMORIENT_PORTRAIT;
    mode->dmPaperSize = 0;
    mode->dmPaperWidth = paper.width_tenths_mm;
    mode->dmPaperLength = paper.length_tenths_mm;
    if (DocumentPropertiesW(nullptr, handle_, name_.data(), mode, mode,
                            DM_IN_BUFFER | DM_OUT_BUFFER) < 0)
      return std::unexpected(last_system_error());
    return {};
  }

  SpoolResult<std::unique_ptr<DriverDocument>> create_driver_document() override {
    HDC dc = CreateDCW(L"WINSPOOL", name_.c_str(), nullptr, settings());
    if (!dc) return std::unexpected(last_system_error());
    return std::make_unique<GdiDocument>(dc);
  }

 private:
  // The settings record up to and with the last member changed for the label.
  static constexpr std::size_t kSmallestSettings =
      offsetof(DEVMODEW, dmPaperWidth) + sizeof(DEVMODEW::dmPaperWidth);

  DEVMODEW* settings() { return reinterpret_cast<DEVMODEW*>(settings_.data()); }

  HANDLE handle_;
  std::wstring name_;
  DWORD last_error_ = ERROR_SUCCESS;
  std::vector<std::uint64_t> settings_;  // the driver's DEVMODEW and its private part
};

class Winspool : public Spooler {
 public:
  SpoolResult<std::vector<std::string>> printer_names() override {
    constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    // The probe fails for a too small buffer whenever there are printers; any other failure
    // (the spooler not running) is not an empty list.
    if (!EnumPrintersW(kFlags, nullptr, 4, nullptr, 0, &needed, &count) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return std::unexpected(last_system_error());
    if (needed == 0) return std::vector<std::string>{};
    std::vector<std::uint64_t> buffer = aligned_buffer(needed);
    if (!EnumPrintersW(kFlags, nullptr, 4, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed,
                       &count))
      return std::unexpected(last_system_error());
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
      const wchar_t* name = printers[i].pPrinterName;
      if (name) names.push_back(win32::utf8_of_wide({name, wcsnlen(name, kMaxNameUnits)}));
    }
    return names;
  }

  SpoolResult<std::unique_ptr<Printer>> open(std::string_view name) override {
    std::wstring wide = win32::wide_of(name);
    HANDLE handle = nullptr;
    if (!OpenPrinterW(wide.data(), &handle, nullptr)) return std::unexpected(last_system_error());
    return std::make_unique<WinspoolPrinter>(handle, std::move(wide));
  }
};

}  // namespace

std::unique_ptr<Spooler> system_spooler() {
  return std::make_unique<Winspool>();
}

}  // namespace platform
