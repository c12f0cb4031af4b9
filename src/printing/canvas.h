// The label canvas: units, the white canvas, black fills and the conversion into the
// black-and-white bitmap that printing and the preview receive.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace printing {

using platform::Canvas;
using platform::Rect;

// One byte a pixel, rows from the top, 0 black and 255 white. A label rendered for printing is
// turned by 180 degrees: byte i is byte width × height − 1 − i of the unturned label.
struct LabelBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const LabelBitmap&) const = default;
};

// A float as a count of T (pixels, tenths of a millimetre): rounded half away from zero,
// clamped to T's range; NaN is 0.
template <class T>
T round_clamped(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<T>(std::clamp(std::round(value), double{std::numeric_limits<T>::min()},
                                   double{std::numeric_limits<T>::max()}));
}

// Millimetres at a resolution.
struct Units {
  double ppm;  // pixels per millimetre
  explicit Units(std::uint32_t dpi) : ppm(dpi / 25.4) {}
  int px(double mm) const { return round_clamped<int>(mm * ppm); }
};

// "<sentence>: <system message> (os error N)".
std::string with_os_error(std::string_view sentence, std::string_view detail);

std::expected<std::unique_ptr<Canvas>, std::string> create_label_canvas(int width, int height);

void fill_black_rect(Canvas& canvas, int x, int y, int w, int h);

// A canvas pixel is dark when its blue byte is below 128.
LabelBitmap canvas_to_mono(Canvas& canvas, bool turn);

}  // namespace printing
