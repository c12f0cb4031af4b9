// Pictures made by the tests: PNG, JPEG and WebP files of given pixels.
#pragma once

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "artwork/base64.h"

namespace pictures {

// Alpha is straight, not multiplied into the colours, and the field order is the byte order of
// every pixel vector here.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// width × height pixels, each from `pixel(x, y)`.
template <typename F>
std::vector<std::uint8_t> pixels(std::uint32_t width, std::uint32_t height, F pixel) {
  // Rows run from the top without padding, so pixel (x, y) starts at byte (y * width + x) * 4; the
  // encoders below rely on this.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  }
  return out;
}

// `format` is a libpng simplified format: PNG_FORMAT_RGBA, PNG_FORMAT_GRAY, PNG_FORMAT_GA ...;
// the samples are taken from the RGBA pixels accordingly.
inline std::string png(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgba,
                       png_uint_32 format = PNG_FORMAT_RGBA) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // Convert to the wanted layout by letting libpng read our RGBA back in that format.
  std::vector<std::uint8_t> samples = rgba;
  // libpng is handed samples already in the wanted layout. They are written as single bytes in the
  // order r, g, b, a, so `format` must be an 8-bit one with that order.
  if (format != PNG_FORMAT_RGBA) {
    samples.clear();
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // Grey is the red sample alone, not a weighted mix, so grey formats suit only pixels whose
      // r, g and b are equal. With two channels a pixel gives r and a, with three r, g and b.
      if (channels <= 2) samples.push_back(rgba[i]);
      if (channels >= 3) samples.insert(samples.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
      if (channels == 2 || channels == 4) samples.push_back(rgba[i + 3]);
    }
    image.format = format;
  }
  // A palette format takes an index a pixel and the colours apart.
  std::vector<std::uint8_t> colours;
  // Colours are numbered in the order they first appear: a black and white picture gets black as
  // entry 0 if its first pixel is black. An index is one byte, so the picture may hold at most 256
  // different colours.
  if (format & PNG_FORMAT_FLAG_COLORMAP) {
    std::vector<std::uint8_t> indices;
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    for (std::size_t i = 0; i < samples.size(); i += channels) {
      std::size_t entry = 0;
      while (entry * channels < colours.size() &&
             !std::equal(samples.begin() + i, samples.begin() + i + channels,
                         colours.begin() + entry * channels)) {
        ++entry;
      }
      // The search ran past the last entry, so the colour is new and takes the index `entry`
      // already has.
      if (entry * channels == colours.size()) {
        colours.insert(colours.end(), samples.begin() + i, samples.begin() + i + channels);
      }
      indices.push_back(static_cast<std::uint8_t>(entry));
    }
    samples = indices;
    image.colormap_entries = static_cast<png_uint_32>(colours.size() / channels);
  }
  const void* colormap = colours.empty() ? nullptr : colours.data();
  // The first call only measures the file and the second writes it into the string of that size.
  // The row stride of 0 means rows packed without gaps.
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(image, size, 0, samples.data(), 0, colormap);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, colormap);
  out.resize(size);
  return out;
}

// An Adam7-interlaced 8-bit RGBA PNG.
inline std::string interlaced_png(std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint8_t>& rgba) {
  // The simplified libpng interface used by `png` cannot write interlaced files, so this goes
  // through the full one.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        // libpng hands over the file in pieces; each is appended to `out`, which must therefore
        // stay in place until writing ends.
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng takes non-const row pointers. Every row must be available at once, because
    // `png_write_image` goes over the whole picture for each of the seven passes.
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::string png(std::uint32_t width, std::uint32_t height, Rgba colour) {
  return png(width, height, pixels(width, height, [&](auto, auto) { return colour; }));
}

// Colour (3 components) or grey (1, the red samples) at quality 100; baseline, or progressive
// in libjpeg's own scans or those given.
inline std::string jpeg(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba, int components = 3,
                        bool progressive = false, const std::vector<jpeg_scan_info>& scans = {}) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output itself; `buffer` and `size` are final only after
  // `jpeg_finish_compress`, and the memory is then the caller's to free, even after the compressor
  // is destroyed.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // This has to follow `jpeg_set_defaults`, which clears the scan script. Without `progressive`,
  // `scans` is ignored.
  if (progressive) jpeg_simple_progression(&info);
  if (progressive && !scans.empty()) {
    // libjpeg keeps the pointer and does not copy the script, so `scans` must live until
    // compression finishes.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(width * components);
  while (info.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // Alpha is dropped without blending, so a transparent pixel keeps its stored colour.
        // `next_scanline` is advanced by `jpeg_write_scanlines`, which is what ends the loop.
        row[x * components + c] =
            rgba[(static_cast<std::size_t>(info.next_scanline) * width + x) * 4 + c];
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Lossless, or lossy at quality 100 (with an alpha channel where a pixel is not opaque).
inline std::string webp(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba, bool lossy = false) {
  std::uint8_t* out = nullptr;
  const int w = static_cast<int>(width), h = static_cast<int>(height), stride = w * 4;
  // The lossless encoder may change the colours of fully transparent pixels, so tests should not
  // depend on them surviving.
  const std::size_t size = lossy ? WebPEncodeRGBA(rgba.data(), w, h, stride, 100, &out)
                                 : WebPEncodeLosslessRGBA(rgba.data(), w, h, stride, &out);
  std::string file(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return file;
}

// The file format stores offsets halved, hence the even values: (8, 2) is kept as 4 and 1.
struct Frame {
  std::string webp;  // a still WebP
  int x = 0, y = 0;  // even offsets on the canvas
};

// An animated WebP of the given frames on a canvas of width × height.
inline std::string animated_webp(int width, int height, const std::vector<Frame>& frames) {
  WebPMux* mux = WebPMuxNew();
  WebPMuxSetCanvasSize(mux, width, height);
  // A white background and a loop count of 0, which means endless repetition.
  WebPMuxAnimParams params{0xFFFFFFFF, 0};
  WebPMuxSetAnimationParams(mux, &params);
  for (const Frame& frame : frames) {
    WebPMuxFrameInfo info{};
    info.bitstream = {reinterpret_cast<const std::uint8_t*>(frame.webp.data()), frame.webp.size()};
    info.x_offset = frame.x;
    info.y_offset = frame.y;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    // Without blending, a frame's pixels replace those of the canvas, transparent ones included.
    info.blend_method = WEBP_MUX_NO_BLEND;
    // The last argument makes the mux copy the bitstream, which `info` only points to.
    WebPMuxPushFrame(mux, &info, 1);
  }
  WebPData out{};
  WebPMuxAssemble(mux, &out);
  WebPMuxDelete(mux);
  // The assembled bytes belong to `out` and not to the mux, so they outlive its deletion and are
  // freed separately after the copy.
  std::string file(reinterpret_cast<const char*>(out.bytes), out.size);
  WebPDataClear(&out);
  return file;
}

inline std::string base64_of(const std::string& bytes) {
  return base64::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace pictures
