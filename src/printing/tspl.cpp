/*
 * Builds a complete TSPL job in one string: text commands for the label setup, the packed bitmap,
 * then the print command. The bitmap part is raw binary and may hold zero bytes, so the result
 * must be handled by its length, not as a C string.
 */
#include "printing/tspl.h"

#include <charconv>
#include <cstddef>

namespace printing {
namespace {

// Millimetres with exactly two decimals and a point whatever the locale says.
std::string millimetres(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// The resize fills with zeros, so white pixels and the padding at a row's end need no writing.
void append_packed_rows(std::string& out, const LabelBitmap& bitmap) {
  const std::size_t width = bitmap.width;
  const std::size_t row_bytes = (width + 7) / 8;
  const std::size_t start = out.size();
  out.resize(start + row_bytes * bitmap.height, '\0');
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* row = bitmap.pixels.data() + y * width;
    char* packed = out.data() + start + y * row_bytes;
    for (std::size_t x = 0; x < width; ++x) {
      // Column 10 sets 0x20 in byte 1.
      if (row[x] < 128) packed[x / 8] = static_cast<char>(packed[x / 8] | (0x80 >> (x % 8)));
    }
  }
}

}  // namespace

std::string tspl_job_text(const state::PrintProfile& profile, std::uint32_t copies,
                          const LabelBitmap& bitmap) {
  // Must match the row size in append_packed_rows, since the printer counts the data bytes from
  // it.
  const std::string row_bytes = std::to_string((bitmap.width + 7) / 8);
  std::string out;
  out +=
      "SIZE " + millimetres(profile.width_mm) + " mm," + millimetres(profile.height_mm) + " mm\r\n";
  out += "GAP 2 mm,0 mm\r\n";
  out += "DIRECTION 1,0\r\n";
  out += profile.peel ? "SET PEEL ON\r\nSET TEAR OFF\r\n" : "SET PEEL OFF\r\nSET TEAR ON\r\n";
  out += "CLS\r\n";
  out += "BITMAP 0,0," + row_bytes + "," + std::to_string(bitmap.height) + ",0,";
  append_packed_rows(out, bitmap);
  out += "\r\nPRINT " + std::to_string(copies) + ",1\r\n";
  return out;
}

}  // namespace printing
