// Reading rendered labels back: pixels, ink boxes and the codes a scanner finds.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <zbar.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "artwork/artwork.h"
#include "artwork/base64.h"
#include "printing/canvas.h"
#include "state/print_profile.h"
#include "state/print_request.h"
#include "support/testing.h"

namespace probe {

using printing::LabelBitmap;
using printing::Rect;

inline bool black(const LabelBitmap& label, int x, int y) {
  return label.pixels[static_cast<std::size_t>(y) * label.width + x] == 0;
}

// The smallest box holding every black pixel inside `area`; none when there is none.
inline std::optional<Rect> ink_box(const LabelBitmap& label, Rect area) {
  std::optional<Rect> box;
  for (int y = std::max(area.top, 0); y < std::min<int>(area.bottom, label.height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min<int>(area.right, label.width); ++x) {
      if (!black(label, x, y)) continue;
      if (!box) box = Rect{x, y, x + 1, y + 1};
      box = Rect{std::min(box->left, x), std::min(box->top, y), std::max(box->right, x + 1),
                 std::max(box->bottom, y + 1)};
    }
  }
  return box;
}

inline std::optional<Rect> ink_box(const LabelBitmap& label) {
  return ink_box(label, {0, 0, static_cast<int>(label.width), static_cast<int>(label.height)});
}

#ifndef _WIN32
using namespace zbar;

// "CODE-128:<data>" and "QR-Code:<data>" for every Code 128 and QR symbol found.
inline std::vector<std::string> scan_codes(const LabelBitmap& label) {
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_CODE128, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, label.width, label.height);
  zbar_image_set_data(image, label.pixels.data(), label.pixels.size(), nullptr);
  zbar_scan_image(scanner, image);
  std::vector<std::string> found;
  for (auto* symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol)) {
    found.push_back(std::string(zbar_get_symbol_name(zbar_symbol_get_type(symbol))) + ":" +
                    std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return found;
}

// Whether a scanner finds exactly `expected` on the label.
inline testing::AssertionResult reads_as(const LabelBitmap& label,
                                         const std::vector<std::string>& expected) {
  const std::vector<std::string> found = scan_codes(label);
  if (found == expected) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "read " << found.size() << " codes:";
  for (const auto& code : found) failure << " " << code;
  return failure;
}
#else
// zbar has no Windows build. Each label goes to the folder of its test as a PGM image with the
// expected reading beside it, one code a line, and read_back_labels.sh has zbarimg read it on
// the build machine after the run. A test's first label empties its folder.
inline testing::AssertionResult reads_as(const LabelBitmap& label,
                                         const std::vector<std::string>& expected) {
  static std::string test;
  static int count = 0;
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  const auto folder =
      std::filesystem::path(KV_BINARY_DIR) / "artifacts" / "printing" / "labels" / name;
  if (name != test) {
    test = name;
    count = 0;
    std::filesystem::remove_all(folder);
  }
  const std::string stem = std::to_string(++count);
  std::string image =
      "P5\n" + std::to_string(label.width) + " " + std::to_string(label.height) + "\n255\n";
  image.append(label.pixels.begin(), label.pixels.end());
  kvtest::write_file(folder / (stem + ".pgm"), image);
  std::string reading;
  for (const auto& code : expected) reading += code + "\n";
  kvtest::write_file(folder / (stem + ".txt"), reading);
  return testing::AssertionSuccess();
}
#endif

inline state::PrintRequest request(std::string value, std::string code = "",
                                   std::optional<state::ProfileKind> kind = std::nullopt) {
  return state::PrintRequest{"test-1", std::move(value), std::move(code), "manual", 1, kind};
}

// A picture of width × height pixels, every pixel black.
inline Artwork black_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rows((width + 7) / 8 * height, 0xFF);
  return Artwork{"black.png", width, height, base64::encode(rows)};
}

}  // namespace probe
