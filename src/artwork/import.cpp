/*
 * Takes a Base64 picture file through decoding, shrinking and thresholding to a one-bit label
 * picture. The cheap checks on size and format come before the pixel work, and a failure at one
 * stage returns its sentence and skips the rest. Each stage hands its result to the next by value
 * or reference, so nothing is kept between calls.
 */
#include "artwork/import.h"

#include <cmath>

#include "artwork/base64.h"
#include "artwork/decode.h"
#include "artwork/resample.h"
#include "json/utf8.h"

namespace {

using artwork::RgbaImage;

constexpr std::size_t kMaxFileBytes = 4u << 20;
// 4 MiB is 4,194,304 bytes, which takes 1,398,102 groups of four characters. The last group has
// room for two bytes more than that, so the decoded size still needs its own check.
constexpr std::size_t kMaxDataChars = 5'592'408;  // Base64 of exactly 4 MiB
constexpr std::uint32_t kMaxSide = 512;
constexpr std::size_t kMaxNameChars = 80;

constexpr std::string_view kTooLarge = "Выберите картинку размером до 4 МБ.";

// Within 512 × 512, keeping the aspect ratio; nothing is enlarged.
RgbaImage fit(RgbaImage image) {
  if (image.width <= kMaxSide && image.height <= kMaxSide) return image;
  const double f = std::min(static_cast<double>(kMaxSide) / image.width,
                            static_cast<double>(kMaxSide) / image.height);
  const auto side = [f](std::uint32_t v) {
    // A very thin picture must not lose a side: 4096 × 2 gives a factor of 0.125, and 2 becomes
    // 0.25, which rounds to 0 and is raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * f)));
  };
  return artwork::shrink(image, side(image.width), side(image.height));
}

// Each pixel laid over white paper is black below 160 of 255 grey (BT.709 luma).
std::vector<std::uint8_t> black_and_white(const RgbaImage& image) {
  // Rows start on whole bytes, so a row 10 pixels wide takes 2 bytes and its last 6 bits stay 0.
  const std::size_t stride = (image.width + 7) / 8;
  std::vector<std::uint8_t> rows(stride * image.height, 0);
  const std::uint8_t* p = image.rgba.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
      const std::uint32_t grey = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000;
      const std::uint32_t over_white = grey * p[3] + 255u * (255u - p[3]);
      // The sum is 255 times the grey, and 160 × 255 is 40,800, the first value left white. A
      // fully transparent pixel gives 65,025 and stays white whatever its colour.
      if (over_white <= 40'799)
        rows[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return rows;
}

std::string clean_name(std::string_view name) {
  std::u32string kept;
  for (char32_t c : utf8::chars(name)) {
    // The cap counts kept code points, so dropped control characters use up none of the 80 and a
    // multi-byte letter is never cut.
    if (kept.size() == kMaxNameChars) break;
    if (c > 0x1F && !(c >= 0x7F && c <= 0x9F)) kept.push_back(c);
  }
  return utf8::encode(kept);
}

}  // namespace

std::expected<Artwork, std::string> convert_artwork(std::string_view data, std::string_view name) {
  if (data.size() > kMaxDataChars) return std::unexpected(std::string(kTooLarge));
  auto file = base64::decode(data);
  if (!file) return std::unexpected("Не удалось прочитать картинку.");
  if (file->size() > kMaxFileBytes) return std::unexpected(std::string(kTooLarge));
  auto format = artwork::detect_format(*file);
  if (!format) {
    return std::unexpected("Поддерживаются PNG, JPG и WebP. Для прозрачной рамки выберите PNG.");
  }
  auto decoded = artwork::decode_picture(*format, *file);
  if (!decoded)
    return std::unexpected("Не удалось открыть картинку. Максимум 4096 × 4096 пикселей.");
  const RgbaImage image = fit(std::move(*decoded));
  const std::vector<std::uint8_t> rows = black_and_white(image);
  // Padding bits are never set, so whole zero bytes prove that no pixel is black.
  if (std::all_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(
        "После перевода в чёрно-белый вид картинка пустая. Выберите более тёмное изображение.");
  }
  Artwork picture{clean_name(name), image.width, image.height, base64::encode(rows)};
  if (auto valid = validate_label_picture(picture); !valid) return std::unexpected(valid.error());
  return picture;
}
