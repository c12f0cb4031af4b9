/*
 * Checks that a preview is a data URL holding a grey PNG of the label as it reads upright, drawn
 * with the profile that suits the request. The helpers undo the packing in steps: png_of turns the
 * URL back into PNG bytes, chunk_types lists the chunks in them, and decode_grey lets libpng read
 * the pixels. Those pixels are then compared with what render_label draws for the same request.
 * The last test feeds the PNG encoder sizes that do not match its samples.
 */
#include "printing/preview.h"

#include <gtest/gtest.h>
#include <png.h>

#include "artwork/base64.h"
#include "label_probe.h"
#include "printing/render.h"

namespace printing {
namespace {

using probe::request;

constexpr std::string_view kPrefix = "data:image/png;base64,";

// Uses EXPECT because ASSERT needs a function returning void. When decoding fails, the empty
// string keeps the bytes from being read through an empty result.
std::string png_of(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kPrefix));
  auto bytes = base64::decode(std::string_view(url).substr(kPrefix.size()));
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> chunk_types(const std::string& png) {
  std::vector<std::string> types;
  // Chunks start after the 8-byte signature, and a chunk's length and type must both be there to
  // be read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    types.push_back(png.substr(at + 4, 4));
    // Length, type and checksum take 4 bytes each besides the data: IHDR with its 13 bytes spans
    // 25, so the next chunk starts at 33.
    at += 12 + length;
  }
  return types;
}

// Any decoder's reading of the PNG: width, height and 8-bit grey samples.
LabelBitmap decode_grey(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // Set between the two calls: the header has been read by now, and both PNG_IMAGE_SIZE and the
  // conversion in finish_read go by this format.
  image.format = PNG_FORMAT_GRAY;
  LabelBitmap bitmap{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr));
  return bitmap;
}

TEST(Preview, IsTheUnturnedLabelAsGreyPng) {
  state::PrintProfiles profiles = state::default_print_profiles();
  auto url = render_preview(profiles, request("12-7", "4607001234567"));
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo"));
  const std::string png = png_of(*url);
  EXPECT_EQ(chunk_types(png).front(), "IHDR");
  EXPECT_EQ(chunk_types(png).back(), "IEND");
  for (const auto& type : chunk_types(png)) {
    EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
  }
  // IHDR: 464 × 320, bit depth 8, colour type 0, no interlace.
  EXPECT_EQ(png.substr(16, 13), std::string("\0\0\x01\xD0\0\0\x01\x40\x08\0\0\0\0", 13));

  const LabelBitmap decoded = decode_grey(png);
  auto print = render_label(profiles.ozon, request("12-7", "4607001234567"), true);
  ASSERT_TRUE(print);
  EXPECT_EQ(decoded.width, 464u);
  EXPECT_EQ(decoded.height, 320u);
  // The print is turned by 180 degrees, so its pixels read from last to first are the upright
  // label.
  EXPECT_EQ(decoded.pixels,
            std::vector<std::uint8_t>(print->pixels.rbegin(), print->pixels.rend()));
}

TEST(Preview, UsesTheProfileOfTheRequestsKind) {
  state::PrintProfiles profiles = state::default_print_profiles();
  profiles.wb.width_mm = 40;
  profiles.ozon_shelf.shelf_prefix = "Полка ";
  profiles.ozon_shelf.code_mode = state::CodeMode::none;
  auto wb = render_preview(profiles, {"id", "12", "", "test", 1, state::ProfileKind::wb});
  ASSERT_TRUE(wb);
  // 40 mm at 203 dpi are 319.7 dots, rounded to 320; only the wb profile was given that width.
  EXPECT_EQ(decode_grey(png_of(*wb)).width, 320u);

  state::PrintProfile expected = profiles.ozon_shelf;
  auto shelf = render_preview(profiles, request("П-17"));
  ASSERT_TRUE(shelf);
  // No kind is passed for this request: the value "П-17" itself leads to the shelf profile,
  // recognisable by its changed prefix.
  EXPECT_EQ(decode_grey(png_of(*shelf)), *render_label(expected, request("П-17"), false));
}

TEST(Preview, FailsWithTheRenderingsText) {
  state::PrintProfiles profiles = state::default_print_profiles();
  profiles.ozon.width_mm = 10;
  EXPECT_EQ(render_preview(profiles, request("12")).error(),
            "Ширина: 20–210 мм. Высота: 15–300 мм.");
}

TEST(Preview, PngEncoderRefusesBadSizes) {
  const std::vector<std::uint8_t> four(4, 255);
  EXPECT_FALSE(encode_grey_png(0, 4, {}));
  // 2 × 3 needs six samples and four are given.
  EXPECT_FALSE(encode_grey_png(2, 3, four));
  EXPECT_TRUE(encode_grey_png(2, 2, four));
}

}  // namespace
}  // namespace printing
