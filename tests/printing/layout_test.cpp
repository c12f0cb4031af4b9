// Label geometry, checked by pixel probes where no text is drawn.
#include <gtest/gtest.h>

#include "label_probe.h"
#include "printing/code128.h"
#include "printing/qr.h"
#include "printing/render.h"
#include "printing/styles.h"

namespace printing {
namespace {

using probe::black;
using probe::request;

// Renders labels from small profiles and reads single pixels or ink boxes back, so that margins,
// bands, pictures, codes and offsets are pinned to exact coordinates. Most tests start from a
// profile without a code and change one thing, then render; a few call the decoration or canvas
// functions directly to see results that a finished label does not show. Boxes exclude their right
// and bottom edges, so content ending at 448 has its last pixel in column 447. At 8 pixels a
// millimetre the default label is 464 × 320. A failed render is reported and yields an empty
// bitmap, which has no pixels to probe.
LabelBitmap render(const state::PrintProfile& profile, const state::PrintRequest& req) {
  auto label = render_label(profile, req, false);
  EXPECT_TRUE(label) << label.error();
  return label ? *label : LabelBitmap{};
}

// Code mode none keeps a barcode or QR symbol from taking room or adding ink, so what the probes
// find comes from the style and the number.
state::PrintProfile styled(state::LabelStyle style) {
  state::PrintProfile profile;
  profile.label_style = style;
  profile.code_mode = state::CodeMode::none;
  return profile;
}

TEST(LabelLayout, DefaultLabelKeepsItsMarginsBlank) {
  auto label = render(styled(state::LabelStyle::plain), request("12-7", "12345678"));
  EXPECT_EQ(label.width, 464u);
  EXPECT_EQ(label.height, 320u);
  auto ink = probe::ink_box(label);
  ASSERT_TRUE(ink);
  // These are limits and not exact values, because the ink of the number depends on its glyphs.
  // The 16-pixel margin gives 464 - 16 = 448 and 320 - 16 = 304.
  EXPECT_GE(ink->left, 16);
  EXPECT_GE(ink->top, 16);
  EXPECT_LE(ink->right, 448);
  EXPECT_LE(ink->bottom, 304);
}

TEST(LabelLayout, FrameBarsLieTheGapOutsideTheContent) {
  auto label = render(styled(state::LabelStyle::frame), request("12"));
  // Content {16, 16, 448, 304}, gap 8, bars 2 pixels thick.
  for (int y : {8, 9, 310, 311}) EXPECT_TRUE(black(label, 200, y)) << y;
  // The rows on both sides of each bar must be white, which fixes its thickness as well as its
  // place: the lower bar ends at 304 + 8 = 312, so it fills rows 310 and 311.
  for (int y : {7, 10, 309, 312}) EXPECT_FALSE(black(label, 200, y)) << y;
  for (int x : {8, 9, 454, 455}) EXPECT_TRUE(black(label, x, 200)) << x;
  for (int x : {7, 10, 453, 456}) EXPECT_FALSE(black(label, x, 200)) << x;
  EXPECT_TRUE(black(label, 8, 8));
  EXPECT_TRUE(black(label, 455, 311));
}

TEST(LabelLayout, ContrastBandIsBlackAcrossTheContent) {
  auto label = render(styled(state::LabelStyle::contrast), request("12"));
  // Band {16, 16, 448, 72}; its text starts after the gap of 8.
  for (int y = 16; y < 72; ++y) {
    // Columns 16 and 23 are the first and last of the gap before the text, and 447 is the band's
    // last column. Probing further in could hit the white letters.
    EXPECT_TRUE(black(label, 16, y));
    EXPECT_TRUE(black(label, 23, y));
    EXPECT_TRUE(black(label, 447, y));
  }
  EXPECT_FALSE(black(label, 15, 30));
  EXPECT_FALSE(black(label, 448, 30));
  EXPECT_FALSE(black(label, 100, 15));
  EXPECT_FALSE(black(label, 17, 72));
}

TEST(LabelLayout, TicketDashesRunAlongTheBandEdge) {
  auto label = render(styled(state::LabelStyle::ticket), request("П-17"));
  // Dashes of 10 pixels every 16 from x = 16 on rows 72 and 73; the last stops at 448.
  for (int x = 16; x < 448; ++x) {
    // Each period is 16 pixels, 10 black and 6 white: columns 16 to 25 are black, 26 to 31 white,
    // and the next dash starts at 32.
    const bool dash = (x - 16) % 16 < 10;
    EXPECT_EQ(black(label, x, 72), dash) << x;
    EXPECT_EQ(black(label, x, 73), dash) << x;
    EXPECT_FALSE(black(label, x, 74)) << x;
  }
  EXPECT_FALSE(black(label, 448, 72));
}

TEST(LabelLayout, DecorationLeavesTheRectangleBelowIt) {
  struct Case {
    const char* name;
    state::ProfileKind kind;
    state::LabelStyle style;
    // The top edge of what is left for the number. For the tall gap it is the margin of 16, the
    // band of 56 and the gap of 8, which makes 80.
    int top;
  } cases[] = {
      {"ozon corner", state::ProfileKind::ozon, state::LabelStyle::corner, 80},
      {"wb corner: thin band", state::ProfileKind::wb, state::LabelStyle::corner, 35},
      {"wb contrast", state::ProfileKind::wb, state::LabelStyle::contrast, 35},
      {"wb custom: tall gap", state::ProfileKind::wb, state::LabelStyle::custom, 16 + 56 + 8},
      {"shelf ticket", state::ProfileKind::ozon_shelf, state::LabelStyle::ticket, 80},
      {"plain", state::ProfileKind::ozon, state::LabelStyle::plain, 16},
  };
  for (const auto& c : cases) {
    state::PrintProfile profile = styled(c.style);
    if (c.style == state::LabelStyle::custom) profile.artwork = probe::black_picture(112, 56);
    auto canvas = create_label_canvas(464, 320);
    ASSERT_TRUE(canvas);
    // The decoration is drawn straight onto a canvas because its return value, the free rectangle,
    // is what the test needs. The kind comes in with the request, not the profile.
    auto rect =
        draw_label_decoration(**canvas, profile, request("1", "", c.kind), {16, 16, 448, 304});
    ASSERT_TRUE(rect) << c.name << ": " << rect.error();
    // Decoration takes room from the top alone; the left, right and bottom edges stay those of the
    // content.
    EXPECT_EQ(*rect, (Rect{16, c.top, 448, 304})) << c.name;
  }
}

TEST(LabelLayout, BadgeAndCaptionStayInTheirBoxes) {
  state::PrintProfile profile = styled(state::LabelStyle::corner);
  auto label = render(profile, request("1"));
  // Badge {320, 16, 448, 53}, caption {320, 53, 448, 72}: both hold ink, nothing else above 80.
  EXPECT_TRUE(probe::ink_box(label, {320, 16, 448, 53}));
  EXPECT_TRUE(probe::ink_box(label, {320, 53, 448, 72}));
  // Together the three empty areas cover the margins and the band left of the badge, so ink that
  // spills out of either box is caught.
  EXPECT_FALSE(probe::ink_box(label, {0, 0, 320, 80}));
  EXPECT_FALSE(probe::ink_box(label, {448, 0, 464, 80}));
  EXPECT_FALSE(probe::ink_box(label, {0, 0, 464, 16}));

  // A 30 × 20 mm label has no caption: its badge is 93 × 19 of a 29-pixel band.
  profile.width_mm = 30;
  profile.height_mm = 20;
  auto small = render(profile, request("1"));
  // At 30 mm the label is 240 pixels wide, so content ends at 224 and the badge starts at 224 - 93
  // = 131. It ends at row 16 + 19 = 35. The rows from there to 53, the rest of the band and its
  // gap, must be empty, which shows that no caption was drawn.
  EXPECT_TRUE(probe::ink_box(small, {131, 16, 224, 35}));
  EXPECT_FALSE(probe::ink_box(small, {0, 35, 240, 53}));
}

TEST(LabelLayout, PictureBoxes) {
  state::PrintProfile profile = styled(state::LabelStyle::custom);
  profile.artwork = probe::black_picture(100, 50);
  // 14 mm is 112 pixels, the width the 100-pixel picture is scaled to. Its height becomes 50 ×
  // 1.12 = 56, and against the right edge it starts at 448 - 112 = 336.
  profile.artwork_size_mm = 14;
  auto right = render(profile, request("12"));
  // Scale 1.12: the picture covers {336, 16, 448, 72}.
  EXPECT_EQ(probe::ink_box(right, {0, 0, 464, 80}), (Rect{336, 16, 448, 72}));
  // The ink box alone would also match a picture with holes along its edges, so both outer columns
  // are checked in every row.
  for (int y = 16; y < 72; ++y) EXPECT_TRUE(black(right, 336, y) && black(right, 447, y));

  profile.artwork_placement = state::ArtworkPlacement::frame;
  profile.artwork_frame_mm = 2;
  auto framed = render(profile, request("12"));
  // Picture over {8, 8, 456, 312}, content {24, 24, 440, 296} cleared: a 16-pixel frame.
  for (int i = 8; i < 24; ++i) {
    // 463 - i and 319 - i mirror the left column and the top row, so one loop walks through all
    // four sides of the frame.
    EXPECT_TRUE(black(framed, i, 160) && black(framed, 463 - i, 160)) << i;
    EXPECT_TRUE(black(framed, 200, i) && black(framed, 200, 319 - i)) << i;
  }
  // 7 and 456 lie just outside the picture, 24 and 439 just inside the cleared content.
  for (int x : {7, 24, 439, 456}) EXPECT_FALSE(black(framed, x, 160)) << x;
  EXPECT_FALSE(black(framed, 25, 25));
}

TEST(LabelLayout, BarcodeBarsFollowTheModules) {
  state::PrintProfile profile = styled(state::LabelStyle::plain);
  profile.code_mode = state::CodeMode::barcode;
  const std::string code = "4607001234567";
  auto label = render(profile, request("12", code));
  auto modules = encode_code128(code, code128_set_b_count(code));
  ASSERT_TRUE(modules);
  const int n = static_cast<int>(modules->size());
  // The 20 extra modules are the blank zone, ten on each side. This 13-digit code takes 123
  // modules, so a bar is 432 / 143 = 3 whole pixels wide and the symbol starts at (464 - 369) / 2
  // = 47.
  const int b = (464 - 32) / (n + 20);
  const int x = (464 - n * b) / 2;
  // Bars 64 pixels high standing on row 303.
  for (int y : {240, 271, 303}) {
    // Dividing the pixel offset by the bar width gives the module it belongs to: with a width of
    // 3, pixels 0 to 2 show module 0. The probed rows are the first, a middle and the last row of
    // the bars.
    for (int i = 0; i < n * b; ++i) EXPECT_EQ(black(label, x + i, y), (*modules)[i / b]) << i;
    EXPECT_FALSE(black(label, x - 1, y));
    EXPECT_FALSE(black(label, x + n * b, y));
  }
  EXPECT_FALSE(probe::ink_box(label, {0, 225, 464, 240}));
  EXPECT_FALSE(probe::ink_box(label, {0, 304, 464, 320}));
}

TEST(LabelLayout, QrModulesAndPlacement) {
  const std::string code = "4607001234567";
  auto symbol = encode_qr(code);
  ASSERT_TRUE(symbol);
  const int size = symbol->size;
  // The added 8 is four blank modules on each side. The division rounds down so that a module is a
  // whole number of pixels. A symbol of 21 modules would get 199 / 29 = 6 pixels each, a side of
  // 174, and a top at 16 + (288 - 174) / 2 = 73.
  const int q = std::min(199, 288) / (size + 8);
  const int s = (size + 8) * q;
  const int y0 = 16 + (288 - s) / 2;
  for (state::CodeMode mode : {state::CodeMode::qr_left, state::CodeMode::qr_right}) {
    state::PrintProfile profile = styled(state::LabelStyle::plain);
    profile.code_mode = mode;
    auto label = render(profile, request("12", code));
    const int x0 = mode == state::CodeMode::qr_left ? 16 : 448 - s;
    // Starting at -4 takes in the blank zone, whose modules must be white like the light ones
    // inside.
    for (int r = -4; r < size + 4; ++r) {
      for (int c = -4; c < size + 4; ++c) {
        const bool inside = r >= 0 && c >= 0 && r < size && c < size;
        // `inside` is tested first so that the symbol is not asked for modules in the blank zone,
        // which it does not have.
        const bool dark = inside && symbol->at(r, c);
        const int px = x0 + (c + 4) * q, py = y0 + (r + 4) * q;
        // Every pixel of the module, so its size and origin are exact.
        EXPECT_EQ(probe::ink_box(label, {px, py, px + q, py + q}),
                  dark ? std::optional<Rect>(Rect{px, py, px + q, py + q}) : std::nullopt)
            << r << "," << c;
      }
    }
    // The number keeps the margin's distance from the symbol.
    const Rect number_side = mode == state::CodeMode::qr_left ? Rect{x0 + s, 0, x0 + s + 16, 320}
                                                              : Rect{x0 - 16, 0, x0, 320};
    EXPECT_FALSE(probe::ink_box(label, number_side));
  }
}

TEST(LabelLayout, OffsetsMoveEverything) {
  state::PrintProfile profile = styled(state::LabelStyle::frame);
  profile.code_mode = state::CodeMode::barcode;
  auto base = render(profile, request("12-7", "ABC-123"));
  profile.offset_x_mm = 5;  // 40 pixels
  profile.offset_y_mm = -1;
  auto moved = render(profile, request("12-7", "ABC-123"));
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 464; ++x) {
      // A pixel comes from 40 columns to the left and 8 rows below. The range checks come first
      // because `black` does not check its coordinates, and they also state that the uncovered
      // strip, 40 columns at the left and 8 rows at the bottom, is white.
      const bool expected = x >= 40 && y < 312 && black(base, x - 40, y + 8);
      ASSERT_EQ(black(moved, x, y), expected) << x << "," << y;
    }
  }
  // Moved by 160 pixels, the label is cut off at the right edge and still renders.
  profile.offset_x_mm = 20;
  profile.offset_y_mm = 0;
  auto far = render(profile, request("12-7", "ABC-123"));
  // Row 260 first meets ink at the frame's left bar in column 8, so the shifted label must show it
  // at 168.
  const int first_bar = probe::ink_box(base, {0, 260, 464, 261})->left;
  EXPECT_EQ(probe::ink_box(far, {0, 260, 464, 261})->left, first_bar + 160);
}

TEST(LabelLayout, UnderlineRunsUnderTheNumber) {
  state::PrintProfile profile = styled(state::LabelStyle::plain);
  auto label = render(profile, request("12-7"));
  // Number area {48, 36, 416, 275}; gap 6, thickness 3 at 203 dpi.
  auto all = probe::ink_box(label);
  ASSERT_TRUE(all);
  // The underline is the lowest ink on the label, so its place is measured from the ink's bottom
  // edge instead of being tied to the size of the font.
  const int line_bottom = all->bottom;
  for (int y = line_bottom - 3; y < line_bottom; ++y) {
    // Each of the three rows must reach from the leftmost to the rightmost ink; the checks on
    // `number` below then show that this is exactly the width of the digits.
    EXPECT_EQ(probe::ink_box(label, {0, y, 464, y + 1}), (Rect{all->left, y, all->right, y + 1}));
  }
  const int line_top = line_bottom - 3;
  EXPECT_FALSE(probe::ink_box(label, {0, line_top - 6, 464, line_top}));
  auto number = probe::ink_box(label, {0, 0, 464, line_top - 6});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->left, all->left);
  EXPECT_EQ(number->right, all->right);
}

TEST(LabelCanvas, StartsWhiteAndConvertsByTheBlueByteAlone) {
  auto canvas = create_label_canvas(464, 320);
  ASSERT_TRUE(canvas);
  const auto bits = (*canvas)->pixels();
  // 464 × 320 pixels at four bytes each. The mono bitmap below has one byte a pixel, a quarter of
  // that.
  EXPECT_EQ(bits.size(), 593'920u);
  EXPECT_TRUE(std::all_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 255; }));
  EXPECT_EQ(canvas_to_mono(**canvas, false).pixels, std::vector<std::uint8_t>(148'480, 255));

  // Pixel 0 is blue 127 under white red and green, pixel 1 blue 128 under black ones.
  bits[0] = 127;
  // Pixel 1 starts at byte 4 with blue, followed by green and red. Although it is dark overall it
  // must turn white, because blue 128 reaches the threshold, while pixel 0 with blue 127 turns
  // black.
  bits[4] = 128, bits[5] = 0, bits[6] = 0;
  const LabelBitmap plain = canvas_to_mono(**canvas, false);
  EXPECT_EQ(plain.pixels[0], 0);
  EXPECT_EQ(plain.pixels[1], 255);
  const LabelBitmap turned = canvas_to_mono(**canvas, true);
  EXPECT_EQ(turned.width, 464u);
  EXPECT_EQ(turned.height, 320u);
  // Turning by 180 degrees keeps the size and sends the first pixel to the last place. The count
  // of one shows that no copy stays behind at the start.
  EXPECT_EQ(turned.pixels.back(), 0);
  EXPECT_EQ(std::count(turned.pixels.begin(), turned.pixels.end(), 0), 1);
}

}  // namespace
}  // namespace printing
