#include "printing/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace printing {

std::expected<QrSymbol, std::string> encode_qr(std::string_view bytes) {
  // The encoder reads a zero-terminated text; a zero byte inside cannot be encoded that way.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected("invalid character");
  const std::string text(bytes);
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    const int error = errno;
    if (error == ERANGE) return std::unexpected("data too long");
    if (error == EINVAL) return std::unexpected("invalid character");
    // errno is the C library's code, which is not the system's on Windows: the library's text.
    return std::unexpected(std::generic_category().message(error));
  }
  QrSymbol symbol{code->width, {}};
  const std::size_t count = static_cast<std::size_t>(code->width) * code->width;
  symbol.dark.resize(count);
  for (std::size_t i = 0; i < count; ++i) symbol.dark[i] = code->data[i] & 1;
  return symbol;
}

}  // namespace printing
