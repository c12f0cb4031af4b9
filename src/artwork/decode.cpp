#include "artwork/decode.h"

#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace artwork {
namespace {

bool within_sides(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxDecodedSide && height <= kMaxDecodedSide;
}

std::size_t pixel_bytes(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::size_t>(width) * height * 4;
}

// ---- PNG: libpng allocates through a counter that holds it to what the pixels leave over.

struct PngSource {
  std::span<const std::uint8_t> file;
  std::size_t position = 0;
  std::size_t budget_used = 0;
  // Rows still to come from the data, all passes together; unknown before the header is read.
  std::uint64_t rows_left = std::numeric_limits<std::uint64_t>::max();
  std::size_t read_after_rows = 0;
};

// After the last row libpng inflates whatever is left of the image data, and a few kilobytes
// can hold gigabytes of zeros. A well-formed file has a checksum and a chunk end left there.
constexpr std::size_t kMaxBytesAfterRows = 16u << 10;

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* source = static_cast<PngSource*>(png_get_mem_ptr(png));
  if (size > kDecodeBudget - source->budget_used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  source->budget_used += size;
  return block + kBlockHeader;
}

void counted_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<PngSource*>(png_get_mem_ptr(png))->budget_used -= size;
  std::free(block);
}

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->file.size() - source->position) png_error(png, "truncated");
  if (source->rows_left == 0) {
    source->read_after_rows += length;
    if (source->read_after_rows > kMaxBytesAfterRows) png_error(png, "data after the rows");
  }
  std::memcpy(out, source->file.data() + source->position, length);
  source->position += length;
}

void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// Called for each row decoded from the data, before libpng goes on to the data's end.
void count_row(png_structp png, png_row_infop, png_bytep) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->rows_left > 0) --source->rows_left;
}

// The rows the data holds: an interlaced picture stores seven passes, skipping empty ones.
std::uint64_t stored_rows(png_structp png, png_infop info) {
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) return height;
  std::uint64_t rows = 0;
  for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
    if (PNG_PASS_COLS(width, pass) != 0) rows += PNG_PASS_ROWS(height, pass);
  }
  return rows;
}

// Every sample layout becomes 8-bit RGBA; no gamma or colour profile is applied.
void ask_for_rgba(png_structp png, png_infop info) {
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_set_read_user_transform_fn(png, count_row);
  png_read_update_info(png, info);
}

// libpng reports errors by a long jump back here; the C++ objects live in the caller.
bool read_png(PngSource& source, RgbaImage& image, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet,
                                             &source, counted_malloc, counted_free);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kMaxDecodedSide, kMaxDecodedSide);
  // Only the chunks that make the pixels are read: text and profiles can be compressed bombs.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, &source, read_png_bytes);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  if (!within_sides(image.width, image.height)) png_error(png, "size");
  source.rows_left = stored_rows(png, info);
  ask_for_rgba(png, info);
  const std::size_t bytes = pixel_bytes(image.width, image.height);
  if (png_get_rowbytes(png, info) != image.width * 4u || png_get_bit_depth(png, info) != 8 ||
      bytes > kDecodeBudget - source.budget_used) {
    png_error(png, "layout");
  }
  source.budget_used += bytes;
  image.rgba.resize(bytes);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
  }
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> file) {
  PngSource source{file};
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (!read_png(source, image, rows)) return std::nullopt;
  return image;
}

// ---- JPEG

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Warnings are ignored, except that image data is missing (a truncated or cut file is refused
// instead of being filled with grey) or that a progressive scan repeats or skips a step.
void jpeg_warning(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 &&
      (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_BOGUS_PROGRESSION)) {
    jpeg_fail(info);
  }
}

// A progressive file may repeat consistent scans without end, each one a pass over the whole
// picture. Encoders write about ten; the block count bounds the time on large pictures.
constexpr int kMaxJpegScans = 100;
constexpr std::uint64_t kMaxJpegScanBlocks = 16u << 20;

struct JpegScans {
  jpeg_progress_mgr progress;
  int scan = 0;
  std::uint64_t blocks = 0;
};

// Called before each scan's data is decoded (and often within it).
void count_scan(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto* scans = reinterpret_cast<JpegScans*>(info->progress);
  if (info->input_scan_number == scans->scan) return;
  scans->scan = info->input_scan_number;
  for (int i = 0; i < info->comps_in_scan; ++i) {
    const jpeg_component_info* component = info->cur_comp_info[i];
    scans->blocks +=
        static_cast<std::uint64_t>(component->width_in_blocks) * component->height_in_blocks;
  }
  if (scans->scan > kMaxJpegScans || scans->blocks > kMaxJpegScanBlocks) jpeg_fail(common);
}

void jpeg_quiet(j_common_ptr) {}

// Adobe CMYK as stored (inverted): the ink of each colour times the black's.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const unsigned k = pixels[i + 3];
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * k / 255);
    pixels[i + 3] = 255;
  }
}

// libjpeg reports errors by a long jump back here; the C++ objects live in the caller.
bool read_jpeg(std::span<const std::uint8_t> file, jpeg_decompress_struct& info, RgbaImage& image) {
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_warning;
  errors.manager.output_message = jpeg_quiet;
  JpegScans scans{};
  scans.progress.progress_monitor = count_scan;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &scans.progress;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  const std::size_t bytes = pixel_bytes(info.image_width, info.image_height);
  if (!within_sides(info.image_width, info.image_height) || bytes > kDecodeBudget) {
    jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
  }
  // The decoder's large buffers (whole-image coefficients of progressive files) get what the
  // pixels leave over; without a backing store it fails beyond that.
  info.mem->max_memory_to_use = static_cast<long>(kDecodeBudget - bytes);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.rgba.resize(bytes);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        image.rgba.data() + static_cast<std::size_t>(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_destroy_decompress(&info);
  if (cmyk) cmyk_to_rgba(image.rgba);
  return true;
}

std::optional<RgbaImage> decode_jpeg(std::span<const std::uint8_t> file) {
  jpeg_decompress_struct info{};
  RgbaImage image;
  if (!read_jpeg(file, info, image)) return std::nullopt;
  return image;
}

// ---- WebP: of an animation the first frame is taken, laid on its transparent canvas.

// What libwebp allocates for a frame besides our pixels: a lossless stream (the frame's own, or
// a lossy frame's alpha) is decoded whole at 4 bytes a pixel with sub-images of up to 1 more, an
// alpha plane takes 1 byte a pixel, and either decoder keeps a few rows of caches.
std::uint64_t webp_working_bytes(const WebPBitstreamFeatures& frame) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(frame.width) * frame.height;
  std::uint64_t bytes = 256u * static_cast<std::uint64_t>(frame.width);
  if (frame.format != 1) {
    bytes += 5 * pixels;
  } else if (frame.has_alpha) {
    bytes += 6 * pixels;
  }
  return bytes;
}

struct WebPFrame {
  std::span<const std::uint8_t> data;  // the frame's own chunks
  std::uint32_t x = 0, y = 0;          // where it lies on the canvas
};

std::optional<WebPFrame> first_frame(WebPDemuxer* demux) {
  WebPIterator iterator;
  if (!WebPDemuxGetFrame(demux, 1, &iterator)) return std::nullopt;
  WebPFrame frame{{iterator.fragment.bytes, iterator.fragment.size},
                  static_cast<std::uint32_t>(iterator.x_offset),
                  static_cast<std::uint32_t>(iterator.y_offset)};
  WebPDemuxReleaseIterator(&iterator);
  return frame;
}

std::optional<RgbaImage> decode_webp(std::span<const std::uint8_t> file) {
  const WebPData whole{file.data(), file.size()};
  const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&whole),
                                                                       WebPDemuxDelete);
  if (!demux) return std::nullopt;
  RgbaImage image{WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                  WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT),
                  {}};
  const auto frame = first_frame(demux.get());
  WebPBitstreamFeatures features;
  if (!frame || !within_sides(image.width, image.height) ||
      WebPGetFeatures(frame->data.data(), frame->data.size(), &features) != VP8_STATUS_OK ||
      frame->x + static_cast<std::uint64_t>(features.width) > image.width ||
      frame->y + static_cast<std::uint64_t>(features.height) > image.height ||
      pixel_bytes(image.width, image.height) + webp_working_bytes(features) > kDecodeBudget) {
    return std::nullopt;
  }
  image.rgba.resize(pixel_bytes(image.width, image.height));
  const std::size_t at = (static_cast<std::size_t>(frame->y) * image.width + frame->x) * 4;
  if (WebPDecodeRGBAInto(frame->data.data(), frame->data.size(), image.rgba.data() + at,
                         image.rgba.size() - at, static_cast<int>(image.width * 4)) == nullptr) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<PictureFormat> detect_format(std::span<const std::uint8_t> file) {
  auto starts = [&](std::size_t at, std::string_view bytes) {
    return file.size() >= at + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), file.begin() + at,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts(0, "\x89PNG\r\n\x1A\n")) return PictureFormat::png;
  if (starts(0, "\xFF\xD8\xFF")) return PictureFormat::jpeg;
  if (starts(0, "RIFF") && starts(8, "WEBP")) return PictureFormat::webp;
  return std::nullopt;
}

std::optional<RgbaImage> decode_picture(PictureFormat format, std::span<const std::uint8_t> file) {
  switch (format) {
    case PictureFormat::png:
      return decode_png(file);
    case PictureFormat::jpeg:
      return decode_jpeg(file);
    case PictureFormat::webp:
      return decode_webp(file);
  }
  return std::nullopt;
}

}  // namespace artwork
