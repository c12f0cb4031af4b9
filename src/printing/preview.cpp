/*
 * Makes the preview's data URL: the label is rendered, written by libpng as a greyscale PNG into a
 * string, and encoded in Base64. libpng's callbacks share one PngOutput, which collects the bytes
 * and the error message. A failure at any step comes back as text.
 */
#include "printing/preview.h"

#include <png.h>
#include <zlib.h>

#include "artwork/base64.h"
#include "printing/render.h"

namespace printing {
namespace {

// libpng keeps this object's address both as its error pointer and as its output pointer, so it
// must outlive the write struct.
struct PngOutput {
  std::string bytes;
  std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  out->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Nothing needs flushing in memory, but without a function here libpng would use its default,
// which takes the output pointer for a FILE.
void flush(png_structp) {}

// libpng does not allow an error handler to return; the message is stored first because the jump
// abandons the calls in between.
void keep_error(png_structp png, png_const_charp message) {
  static_cast<PngOutput*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump back here; nothing between holds a C++ object.
bool write_png(PngOutput& out, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* samples) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, keep_error, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 when first called and non-zero after keep_error jumps, so a failed info struct
  // and a later write error share this exit.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  // Labels repeat whole rows; the Up filter turns them into zeros.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, samples + static_cast<std::size_t>(y) * width);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<std::string, std::string> encode_grey_png(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> samples) {
  if (width == 0 || height == 0) return std::unexpected("Invalid image dimensions");
  // write_png walks the samples by pointer without bounds, so the count must match exactly: 3 × 2
  // pixels need 6 samples.
  if (samples.size() != static_cast<std::size_t>(width) * height) {
    return std::unexpected("Image data does not match the image size");
  }
  PngOutput out;
  if (!write_png(out, width, height, samples.data())) {
    // Without a message, libpng's structures could not be created.
    return std::unexpected(out.error.empty() ? "Out of memory" : out.error);
  }
  return std::move(out.bytes);
}

std::expected<std::string, std::string> render_preview(const state::PrintProfiles& profiles,
                                                       const state::PrintRequest& request) {
  auto label = render_label(profiles[state::profile_kind(request)], request, false);
  if (!label) return std::unexpected(label.error());
  auto png = encode_grey_png(label->width, label->height, label->pixels);
  if (!png) return std::unexpected(png.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
  return "data:image/png;base64," + base64::encode({bytes, png->size()});
}

}  // namespace printing
