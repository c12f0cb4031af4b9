/*
 * Creates the canvas a label is drawn on, wording a failure for the operator, and reduces the
 * finished drawing to one black or white byte a pixel.
 */
#include "printing/canvas.h"

namespace printing {

std::string with_os_error(std::string_view sentence, std::string_view detail) {
  std::string text(sentence);
  text += ": ";
  text += detail;
  return text;
}

std::expected<std::unique_ptr<Canvas>, std::string> create_label_canvas(int width, int height) {
  auto canvas = platform::create_canvas(width, height);
  if (canvas) return std::move(*canvas);
  const bool context = canvas.error().step == platform::CanvasStep::context;
  return std::unexpected(
      with_os_error(context ? "Не удалось создать изображение" : "Не удалось создать этикетку",
                    canvas.error().text));
}

void fill_black_rect(Canvas& canvas, int x, int y, int w, int h) {
  canvas.fill({x, y, x + w, y + h}, platform::Ink::black);
}

LabelBitmap canvas_to_mono(Canvas& canvas, bool turn) {
  LabelBitmap bitmap{
      static_cast<std::uint32_t>(canvas.width()), static_cast<std::uint32_t>(canvas.height()), {}};
  const auto bits = canvas.pixels();
  bitmap.pixels.resize(bits.size() / 4);
  for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
    // Blue is the first of a pixel's four bytes and decides alone: 127 becomes 0, 128 becomes 255.
    bitmap.pixels[i] = bits[i * 4] >= 128 ? 255 : 0;
  }
  // Reversing the row-major array flips rows and columns together, which is the half turn; width
  // and height stay as they are.
  if (turn) std::reverse(bitmap.pixels.begin(), bitmap.pixels.end());
  return bitmap;
}

}  // namespace printing
