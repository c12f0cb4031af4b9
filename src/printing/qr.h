// QR codes at error-correction level M; the encoder picks the version and segment modes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace printing {

struct QrSymbol {
  int size = 0;                    // modules a side, without the quiet zone
  std::vector<std::uint8_t> dark;  // size × size, rows from the top, 1 dark
  bool at(int row, int column) const { return dark[static_cast<std::size_t>(row) * size + column]; }
};

// The smallest symbol holding the bytes, or the encoder's reason ("data too long",
// "invalid character").
std::expected<QrSymbol, std::string> encode_qr(std::string_view bytes);

}  // namespace printing
