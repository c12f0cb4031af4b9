// Label drawing surface and fonts: a white memory canvas of 32-bit pixels, fonts of a face,
// weight and pixel height with per-glyph metrics, and glyph runs drawn in black or white.
// Everything is monochrome: no smoothing, a pixel is either ink or paper. Failures carry the
// system's error text ("<message> (os error N)"); callers put their own sentence in front.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Canvas pixels, right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Rect&) const = default;
};

// A glyph as it is drawn: its black box (the smallest box holding all its ink; 0 × 0 for a
// glyph without ink), the box's top-left corner relative to the pen on the baseline (y grows
// upward, so a glyph above the baseline has a positive origin_y), and the pen's advance.
struct GlyphMetrics {
  int black_width = 0;
  int black_height = 0;
  int origin_x = 0;
  int origin_y = 0;
  int advance = 0;
};

class Font {
 public:
  virtual ~Font() = default;
  virtual std::expected<GlyphMetrics, std::string> glyph(char32_t c) = 0;
  // Pixels of a text line above and below the baseline.
  virtual int ascent() const = 0;
  virtual int descent() const = 0;
};

enum class Ink { black, white };

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Fills the rectangle, clipped to the canvas.
  virtual void fill(Rect rect, Ink ink) = 0;
  // Draws the characters one after another, the pen starting at x on the baseline and moving
  // by each glyph's advance; what falls outside the canvas is cut off.
  virtual std::expected<void, std::string> draw_text(Font& font, int x, int baseline,
                                                     std::u32string_view text, Ink ink) = 0;
  // The pixel memory with all drawing done: 4 bytes a pixel (blue, green, red, unused), rows
  // from the top, width × 4 bytes a row. Writes into it are seen by later drawing.
  virtual std::span<std::uint8_t> pixels() = 0;
};

// Which step of making a canvas failed: the drawing context or its pixel memory.
enum class CanvasStep { context, bitmap };

struct CanvasError {
  CanvasStep step;
  std::string text;
};

// A canvas of width × height pixels, all white.
std::expected<std::unique_ptr<Canvas>, CanvasError> create_canvas(int width, int height);

// A font of the face ("Arial", "Consolas"), weight (400 regular, 700 bold) and character
// height in pixels (the em square, not the line). Safe to call from several threads; each
// font belongs to one thread.
std::expected<std::unique_ptr<Font>, std::string> create_font(std::string_view face, int weight,
                                                              int pixel_height);

}  // namespace platform
