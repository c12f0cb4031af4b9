/*
 * Draws rectangles and text into a block of memory holding four bytes a pixel, rows from the top
 * down without padding. create_canvas allocates the block and turns it white before handing it to
 * the canvas. Filling and text both clip to the canvas edges first and then set pixels through
 * paint, which does no bounds check itself.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/canvas.h"
#include "platform/linux/text/freetype_font.h"
#include "platform/os_error.h"

namespace platform {
namespace {

class MemoryCanvas final : public Canvas {
 public:
  MemoryCanvas(int width, int height, std::unique_ptr<std::uint8_t[]> bits)
      : width_(width), height_(height), bits_(std::move(bits)) {}

  int width() const override { return width_; }
  int height() const override { return height_; }

  void fill(Rect rect, Ink ink) override {
    // Right and bottom are exclusive: on a canvas 100 wide, left -5 and right 10 paint columns 0
    // to 9.
    const int left = std::max(rect.left, 0), right = std::min(rect.right, width_);
    const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height_);
    if (left >= right || top >= bottom) return;
    for (int y = top; y < bottom; ++y) {
      std::uint8_t* row = pixel(left, y);
      for (int x = left; x < right; ++x, row += 4) paint(row, ink);
    }
  }

  std::expected<void, std::string> draw_text(Font& font, int x, int baseline,
                                             std::u32string_view text, Ink ink) override {
    // Every font of this build is a FreeType font.
    auto& face = static_cast<linux_text::FreeTypeFont&>(font);
    for (char32_t c : text) {
      auto glyph = face.render(c);
      // Characters drawn before a failing one stay on the canvas.
      if (!glyph) return std::unexpected(glyph.error());
      draw_glyph(**glyph, x, baseline, ink);
      x += (*glyph)->metrics.advance;
    }
    return {};
  }

  std::span<std::uint8_t> pixels() override {
    return {bits_.get(), static_cast<std::size_t>(width_) * height_ * 4};
  }

 private:
  // The widening to size_t comes first so that large canvases do not overflow int. At width 10,
  // pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
  std::uint8_t* pixel(int x, int y) {
    return bits_.get() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  }

  // The fourth byte is left alone and keeps the 255 it got in create_canvas.
  static void paint(std::uint8_t* p, Ink ink) {
    const std::uint8_t v = ink == Ink::black ? 0 : 255;
    p[0] = p[1] = p[2] = v;
  }

  void draw_glyph(const linux_text::RenderedGlyph& glyph, int pen, int baseline, Ink ink) {
    const GlyphMetrics& m = glyph.metrics;
    const int left = pen + m.origin_x, top = baseline - m.origin_y;
    // Starts at the first row and column on the canvas: with left = -3, x begins at 3 and lands in
    // column 0.
    for (int y = std::max(0, -top); y < m.black_height && top + y < height_; ++y) {
      for (int x = std::max(0, -left); x < m.black_width && left + x < width_; ++x) {
        if (glyph.ink(x, y)) paint(pixel(left + x, top + y), ink);
      }
    }
  }

  int width_;
  int height_;
  std::unique_ptr<std::uint8_t[]> bits_;
};

}  // namespace

std::expected<std::unique_ptr<Canvas>, CanvasError> create_canvas(int width, int height) {
  if (width <= 0 || height <= 0) {
    return std::unexpected(CanvasError{CanvasStep::bitmap, os_error_text(EINVAL)});
  }
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  // The nothrow form turns a failed allocation into a null pointer, reported below as ENOMEM
  // instead of an exception.
  std::unique_ptr<std::uint8_t[]> bits(new (std::nothrow) std::uint8_t[size]);
  if (!bits) return std::unexpected(CanvasError{CanvasStep::bitmap, os_error_text(ENOMEM)});
  std::memset(bits.get(), 255, size);
  return std::make_unique<MemoryCanvas>(width, height, std::move(bits));
}

}  // namespace platform
