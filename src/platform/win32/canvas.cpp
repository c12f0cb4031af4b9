// The label canvas and fonts on GDI: a memory DC holding a top-down 32-bit DIB section, and
// fonts made with NONANTIALIASED_QUALITY, so that every pixel text touches is ink or paper.
#include "platform/canvas.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

struct Glyph {
  WORD index = 0;
  GlyphMetrics metrics;
};

// The glyph's black box, from its monochrome bitmap (rows of DWORD-aligned bytes, the most
// significant bit leftmost, the top-left corner at the glyph origin) trimmed to the ink.
GlyphMetrics ink_metrics(const GLYPHMETRICS& gm, const std::vector<BYTE>& bits) {
  GlyphMetrics metrics;
  metrics.advance = gm.gmCellIncX;
  const int width = static_cast<int>(gm.gmBlackBoxX), rows = static_cast<int>(gm.gmBlackBoxY);
  const int pitch = (width + 31) / 32 * 4;
  if (bits.size() < static_cast<std::size_t>(pitch) * rows) return metrics;
  // The rows holding ink, and the columns of the bits set in the OR of those rows.
  auto row = [&](int y) { return bits.begin() + static_cast<std::ptrdiff_t>(y) * pitch; };
  std::vector<BYTE> any(pitch, 0);
  int y0 = rows, y1 = 0;
  for (int y = 0; y < rows; ++y) {
    if (std::all_of(row(y), row(y) + pitch, [](BYTE b) { return b == 0; })) continue;
    y0 = std::min(y0, y), y1 = y + 1;
    std::transform(any.begin(), any.end(), row(y), any.begin(), std::bit_or<>());
  }
  auto set = [&](int x) { return (any[x >> 3] >> (7 - (x & 7))) & 1; };
  int x0 = 0, x1 = width;
  while (x0 < x1 && !set(x0)) ++x0;
  while (x1 > x0 && !set(x1 - 1)) --x1;
  if (x0 >= x1) return metrics;
  metrics.black_width = x1 - x0;
  metrics.black_height = y1 - y0;
  metrics.origin_x = gm.gmptGlyphOrigin.x + x0;
  metrics.origin_y = gm.gmptGlyphOrigin.y - y0;
  return metrics;
}

// A font selected into a memory DC of its own, where its glyphs are looked up and measured.
class GdiFont final : public Font {
 public:
  GdiFont(HDC dc, HFONT font, HGDIOBJ previous, const TEXTMETRICW& text)
      : dc_(dc), font_(font), previous_(previous), text_(text) {}
  ~GdiFont() override {
    SelectObject(dc_, previous_);
    DeleteObject(font_);
    DeleteDC(dc_);
  }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;

  std::expected<GlyphMetrics, std::string> glyph(char32_t c) override {
    auto found = lookup(c);
    if (!found) return std::unexpected(found.error());
    return (*found)->metrics;
  }
  int ascent() const override { return text_.tmAscent; }
  int descent() const override { return text_.tmDescent; }

  HFONT handle() const { return font_; }

  // The glyph drawn for a character: the font's own, or its missing-glyph box (index 0) for a
  // character it lacks, as GDI's font linking would otherwise draw a glyph nobody measured.
  std::expected<const Glyph*, std::string> lookup(char32_t c) {
    if (auto it = glyphs_.find(c); it != glyphs_.end()) return &it->second;
    Glyph glyph;
    if (c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF)) {
      const wchar_t unit = static_cast<wchar_t>(c);
      if (GetGlyphIndicesW(dc_, &unit, 1, &glyph.index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
        return std::unexpected(win32::last_error_text());
      if (glyph.index == 0xFFFF) glyph.index = 0;
    }
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    const UINT format = GGO_BITMAP | GGO_GLYPH_INDEX;
    DWORD size = GetGlyphOutlineW(dc_, glyph.index, format, &gm, 0, nullptr, &identity);
    if (size == GDI_ERROR) return std::unexpected(win32::last_error_text());
    std::vector<BYTE> bits(size);
    if (size != 0 &&
        GetGlyphOutlineW(dc_, glyph.index, format, &gm, size, bits.data(), &identity) == GDI_ERROR)
      return std::unexpected(win32::last_error_text());
    glyph.metrics = ink_metrics(gm, bits);
    return &glyphs_.emplace(c, glyph).first->second;
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ previous_;
  TEXTMETRICW text_;
  std::unordered_map<char32_t, Glyph> glyphs_;
};

class MemoryCanvas final : public Canvas {
 public:
  MemoryCanvas(int width, int height, HDC dc, HBITMAP bitmap, HGDIOBJ previous, std::uint8_t* bits)
      : width_(width),
        height_(height),
        dc_(dc),
        bitmap_(bitmap),
        previous_(previous),
        bits_(bits) {}
  ~MemoryCanvas() override {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }

  void fill(Rect rect, Ink ink) override {
    const RECT area{rect.left, rect.top, rect.right, rect.bottom};
    FillRect(dc_, &area, static_cast<HBRUSH>(GetStockObject(brush(ink))));
  }

  std::expected<void, std::string> draw_text(Font& font, int x, int baseline,
                                             std::u32string_view text, Ink ink) override {
    // Every font of this build is a GDI font.
    auto& gdi = static_cast<GdiFont&>(font);
    HGDIOBJ previous = SelectObject(dc_, gdi.handle());
    const UINT alignment = SetTextAlign(dc_, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    SetTextColor(dc_, ink == Ink::black ? RGB(0, 0, 0) : RGB(255, 255, 255));
    std::expected<void, std::string> result;
    for (char32_t c : text) {
      auto glyph = gdi.lookup(c);
      if (!glyph) {
        result = std::unexpected(glyph.error());
        break;
      }
      const wchar_t index = static_cast<wchar_t>((*glyph)->index);
      if (!ExtTextOutW(dc_, x, baseline, ETO_GLYPH_INDEX, nullptr, &index, 1, nullptr)) {
        result = std::unexpected(win32::last_error_text());
        break;
      }
      x += (*glyph)->metrics.advance;
    }
    SetTextColor(dc_, RGB(0, 0, 0));
    SetTextAlign(dc_, alignment);
    SelectObject(dc_, previous);
    return result;
  }

  std::span<std::uint8_t> pixels() override {
    GdiFlush();  // GDI may batch drawing; the memory is read or written directly after this
    return {bits_, static_cast<std::size_t>(width_) * height_ * 4};
  }

 private:
  static int brush(Ink ink) { return ink == Ink::black ? BLACK_BRUSH : WHITE_BRUSH; }

  int width_;
  int height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
  std::uint8_t* bits_;
};

// Whether the face GDI chose is the one asked for: for a face that is not installed, the font
// mapper quietly takes another.
bool is_face(HDC dc, std::string_view face) {
  wchar_t chosen[LF_FACESIZE] = {};
  if (GetTextFaceW(dc, LF_FACESIZE, chosen) == 0) return false;
  const std::wstring wanted = win32::wide_of(face);
  return CompareStringOrdinal(chosen, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::expected<std::unique_ptr<Canvas>, CanvasError> create_canvas(int width, int height) {
  if (width <= 0 || height <= 0) {
    return std::unexpected(CanvasError{CanvasStep::bitmap, os_error_text(ERROR_INVALID_PARAMETER)});
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr)
    return std::unexpected(CanvasError{CanvasStep::context, win32::last_error_text()});
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down: row 0 is the top row
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    CanvasError error{CanvasStep::bitmap, win32::last_error_text()};
    DeleteDC(dc);
    return std::unexpected(error);
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  std::memset(bits, 255, static_cast<std::size_t>(width) * height * 4);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  return std::make_unique<MemoryCanvas>(width, height, dc, bitmap, previous,
                                        static_cast<std::uint8_t*>(bits));
}

std::expected<std::unique_ptr<Font>, std::string> create_font(std::string_view face, int weight,
                                                              int pixel_height) {
  if (pixel_height <= 0) return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  HFONT font = CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, 0,
                           win32::wide_of(face).c_str());
  if (font == nullptr) return std::unexpected(win32::last_error_text());
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    std::string error = win32::last_error_text();
    DeleteObject(font);
    return std::unexpected(error);
  }
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICW text{};
  const bool ready = GetTextMetricsW(dc, &text);
  std::string error = ready ? "" : win32::last_error_text();
  auto made = std::make_unique<GdiFont>(dc, font, previous, text);
  if (!ready) return std::unexpected(error);
  if (!is_face(dc, face)) return std::unexpected(os_error_text(ERROR_FILE_NOT_FOUND));
  return made;
}

}  // namespace platform
