/*
 * Shrinks a picture in two passes, first across each source row and then down the columns of that
 * narrowed result. The weights for each axis are worked out once and reused for every row or
 * column. Between the passes colours stay multiplied by alpha and in floating point, so rounding
 * happens only when the output bytes are written.
 */
#include "artwork/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace artwork {
namespace {

// The source pixels and weights that make one output pixel along one axis.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// From 1000 to 500 the ratio and radius are 2. Output pixel 0 has its centre at 1 and looks at
// source pixels 0 to 3, whose raw weights are 0.75, 0.75, 0.25 and 0; divided by their sum, 1.75,
// they become about 0.43, 0.43, 0.14 and 0.
std::vector<Taps> triangle_taps(std::uint32_t from, std::uint32_t to) {
  const double ratio = static_cast<double>(from) / to;
  const double radius = std::max(1.0, ratio);
  std::vector<Taps> all(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * ratio;  // in source pixel units, pixel k spans [k, k + 1)
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - radius)));
    const auto last = std::min<std::int64_t>(from - 1, static_cast<std::int64_t>(centre + radius));
    Taps& taps = all[i];
    taps.first = static_cast<std::uint32_t>(first);
    double sum = 0;
    for (std::int64_t k = first; k <= last; ++k) {
      const double w = std::max(0.0, 1.0 - std::abs(k + 0.5 - centre) / radius);
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Windows cut off at the picture's edge have a smaller sum; without this division the borders
    // would lose alpha.
    for (float& w : taps.weights) w = static_cast<float>(w / sum);
  }
  return all;
}

// Premultiplied colour and alpha, as floats.
struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;
};

std::uint8_t to_byte(float v) {
  // The added half turns truncation into rounding, and the clamp comes before the cast because
  // converting a float outside the byte's range is undefined.
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

RgbaImage shrink(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const auto across = triangle_taps(image.width, width);
  const auto down = triangle_taps(image.height, height);
  // Rows first: every source row narrowed to the new width.
  std::vector<Pixel> narrow(static_cast<std::size_t>(width) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      Pixel sum;
      const std::uint8_t* p = row + static_cast<std::size_t>(across[x].first) * 4;
      for (float w : across[x].weights) {
        // Multiplying by alpha here means the colour sums carry a factor of up to 255 that is
        // divided out at the end.
        const float wa = w * p[3];
        sum.r += wa * p[0];
        sum.g += wa * p[1];
        sum.b += wa * p[2];
        sum.a += wa;
        p += 4;
      }
      narrow[static_cast<std::size_t>(y) * width + x] = sum;
    }
  }
  RgbaImage result{width, height,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Pixel sum;
      const Pixel* p = &narrow[static_cast<std::size_t>(down[y].first) * width + x];
      for (float w : down[y].weights) {
        sum.r += w * p->r;
        sum.g += w * p->g;
        sum.b += w * p->b;
        sum.a += w * p->a;
        // One step of the new width is one row down in the same column.
        p += width;
      }
      std::uint8_t* out = &result.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const float alpha = sum.a;
      // Equal parts of opaque red and full transparency sum to alpha 127.5 and still divide back
      // to red 255. Zero alpha would divide by zero, so such a pixel is written as all zeros.
      out[0] = alpha > 0 ? to_byte(sum.r / alpha) : 0;
      out[1] = alpha > 0 ? to_byte(sum.g / alpha) : 0;
      out[2] = alpha > 0 ? to_byte(sum.b / alpha) : 0;
      out[3] = to_byte(alpha);
    }
  }
  return result;
}

}  // namespace artwork
