/*
 * Checks the printer text built from a profile, a number of copies and a grey bitmap: the commands
 * before the picture, the rows packed to one bit a pixel, and the closing PRINT. Whole texts are
 * compared where the commands matter, and packed_rows cuts out the picture where only the bits do.
 */
#include "printing/tspl.h"

#include <gtest/gtest.h>

#include <vector>

namespace printing {
namespace {

const std::string kCrLf = "\r\n";

LabelBitmap white(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255)};
}

// The bytes between "BITMAP ...," and the CR LF before PRINT.
std::string packed_rows(const std::string& text) {
  std::size_t start = text.find("BITMAP ");
  // Five commas separate the command's numbers from its data, as in "BITMAP 0,0,58,320,0,".
  for (int commas = 0; commas < 5; ++commas) start = text.find(',', start) + 1;
  // Searched from the end, because packed pixels can themselves hold any bytes, CR LF included.
  const std::size_t end = text.rfind("\r\nPRINT ");
  return text.substr(start, end - start);
}

TEST(TsplJobText, DefaultLabelIsExact) {
  LabelBitmap bitmap = white(464, 320);
  bitmap.pixels.front() = 0;
  bitmap.pixels.back() = 0;
  // 464 pixels make 58 bytes a row. White is a clear bit, so the rows start as zeros and the two
  // black corners set one bit each.
  std::string rows(58 * 320, '\0');
  rows.front() = '\x80';
  rows.back() = '\x01';  // pixel 463 is the last bit of its byte
  const std::string expected = "SIZE 58.00 mm,40.00 mm" + kCrLf + "GAP 2 mm,0 mm" + kCrLf +
                               "DIRECTION 1,0" + kCrLf + "SET PEEL OFF" + kCrLf + "SET TEAR ON" +
                               kCrLf + "CLS" + kCrLf + "BITMAP 0,0,58,320,0," + rows + kCrLf +
                               "PRINT 2,1" + kCrLf;
  EXPECT_EQ(tspl_job_text(state::PrintProfile{}, 2, bitmap), expected);
}

// Peel switches two commands at once, PEEL on and TEAR off. Whole millimetres still get two
// decimals, and 8 pixels fill exactly one byte.
TEST(TsplJobText, SizePeelAndCopies) {
  state::PrintProfile profile;
  profile.width_mm = 58.5;
  profile.height_mm = 30;
  profile.peel = true;
  const std::string text = tspl_job_text(profile, 10, white(8, 1));
  EXPECT_TRUE(
      text.starts_with("SIZE 58.50 mm,30.00 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1,0\r\n"
                       "SET PEEL ON\r\nSET TEAR OFF\r\nCLS\r\nBITMAP 0,0,1,1,0,"))
      << text;
  EXPECT_TRUE(text.ends_with("\r\nPRINT 10,1\r\n"));
}

TEST(TsplJobText, RowPacking) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::pair<std::size_t, std::uint8_t>> pixels;  // index, value
    std::string rows;
  };
  // The leftmost pixel is the highest bit, so pixel 9 is 0x40 in the second byte. Every row starts
  // a new byte: in the 1 × 2 bitmap, pixel 1 opens the second. Strings containing a zero byte need
  // their length given.
  const std::vector<Case> cases = {
      {10, 1, {{0, 0}}, std::string("\x80\x00", 2)},
      {10, 1, {{9, 0}}, std::string("\x00\x40", 2)},
      {8, 1, {{7, 0}}, "\x01"},
      {1, 2, {{1, 0}}, std::string("\x00\x80", 2)},
      // Below 128 is black, 128 and above white.
      {2, 1, {{0, 127}, {1, 128}}, "\x80"},
  };
  for (const Case& c : cases) {
    LabelBitmap bitmap = white(c.width, c.height);
    for (const auto& [index, value] : c.pixels) bitmap.pixels[index] = value;
    EXPECT_EQ(packed_rows(tspl_job_text(state::PrintProfile{}, 1, bitmap)), c.rows)
        << c.width << "x" << c.height;
  }
}

// Ten black pixels give 0xFF and 0xC0: the last six bits of the row carry no pixel and must not
// print as black.
TEST(TsplJobText, PaddingBitsStayClear) {
  LabelBitmap bitmap{10, 2, std::vector<std::uint8_t>(20, 0)};
  const std::string text = tspl_job_text(state::PrintProfile{}, 1, bitmap);
  EXPECT_NE(text.find("BITMAP 0,0,2,2,0,"), std::string::npos);
  EXPECT_EQ(packed_rows(text), "\xFF\xC0\xFF\xC0");
}

}  // namespace
}  // namespace printing
