// Small files that would make a picture decoder work far beyond their size. Made here so that
// tests, benchmarks and fuzz seeds share them.
#pragma once

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace hostile {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(v >> shift);
}

// One PNG chunk with its length and CRC.
inline std::string png_chunk(std::string_view type, const std::string& data) {
  std::string chunk(type);
  chunk += data;
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out += chunk;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
  return out;
}

// Deflates `input` into `out` with `flush`, through the given stream.
inline void deflate_into(z_stream& stream, const std::string& input, int flush, std::string& out) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  char buffer[16384];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, flush);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0);
}

// The bytes of a black 8-bit grey picture's rows, each with its filter byte; an interlaced
// picture stores the pixels of each of the seven passes that has any.
inline std::size_t black_rows_bytes(std::uint32_t width, std::uint32_t height, bool interlaced) {
  if (!interlaced) return static_cast<std::size_t>(height) * (1 + width);
  struct Pass {
    std::uint32_t x, y, step_x, step_y;
  } passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::size_t bytes = 0;
  for (const Pass& p : passes) {
    const std::uint32_t columns = width > p.x ? (width - p.x + p.step_x - 1) / p.step_x : 0;
    const std::uint32_t rows = height > p.y ? (height - p.y + p.step_y - 1) / p.step_y : 0;
    if (columns > 0) bytes += static_cast<std::size_t>(rows) * (1 + columns);
  }
  return bytes;
}

// A black 8-bit grey PNG of width × height whose image data stream goes on, after the last row,
// with `trailing_mib` MiB of zeros (each MiB about 1 KB of the file).
inline std::string png_with_trailing_zeros(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t trailing_mib, bool interlaced = false) {
  const std::string rows(black_rows_bytes(width, height, interlaced), '\0');
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string data;
  deflate_into(stream, rows, Z_FULL_FLUSH, data);
  // After a full flush nothing refers back, so one deflated MiB can be repeated as it is.
  std::string mib;
  deflate_into(stream, std::string(1u << 20, '\0'), Z_FULL_FLUSH, mib);
  for (std::uint32_t i = 0; i < trailing_mib; ++i) data += mib;
  deflate_into(stream, "", Z_FINISH, data);
  deflateEnd(&stream);

  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x00\x00\x00", 4) + (interlaced ? '\x01' : '\x00');
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", data) +
         png_chunk("IEND", "");
}

// The PNG with `chunks` compressed text chunks after its header, each holding `mib` MiB of
// zeros in about 1 KB a MiB.
inline std::string png_with_text(const std::string& png, std::size_t chunks, std::uint32_t mib) {
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string text;
  deflate_into(stream, std::string(mib << 20, '\0'), Z_FINISH, text);
  deflateEnd(&stream);
  const std::string chunk = png_chunk("zTXt", std::string("Comment\0\0", 9) + text);
  constexpr std::size_t kAfterHeader = 8 + 25;
  std::string out = png.substr(0, kAfterHeader);
  for (std::size_t i = 0; i < chunks; ++i) out += chunk;
  return out + png.substr(kAfterHeader);
}

// A grey progressive JPEG of 128-pixel squares in the given scans (component 0 only).
inline std::string progressive_jpeg(std::uint32_t side, const std::vector<jpeg_scan_info>& scans) {
  const auto squares = pictures::pixels(side, side, [](auto x, auto y) {
    const std::uint8_t v = (x ^ y) & 0x80 ? 255 : 0;
    return pictures::Rgba{v, v, v, 255};
  });
  return pictures::jpeg(side, side, squares, 1, true, scans);
}

// The JPEG with its last scan (and the Huffman tables written for it) repeated `times` more.
// Entropy-coded data never holds FF followed by a marker code, so the search is exact.
inline std::string repeat_last_scan(const std::string& jpeg, std::size_t times) {
  const std::size_t end = jpeg.rfind("\xFF\xD9");
  std::size_t start = jpeg.rfind("\xFF\xDA");
  const std::size_t tables = jpeg.rfind("\xFF\xC4", start);
  if (tables != std::string::npos && jpeg.rfind("\xFF\xDA", start - 1) < tables) start = tables;
  std::string out = jpeg.substr(0, end);
  const std::string scan = jpeg.substr(start, end - start);
  for (std::size_t i = 0; i < times; ++i) out += scan;
  return out + "\xFF\xD9";
}

// DC, then all AC coefficients at full precision: repeating the AC scan is consistent, only
// useless.
inline std::string jpeg_with_repeated_scans(std::uint32_t side, std::size_t repeats) {
  return repeat_last_scan(progressive_jpeg(side, {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}}),
                          repeats);
}

// DC at half precision, AC, then the DC's refinement twice: libjpeg calls the second refinement
// a bogus progression.
inline std::string jpeg_with_bogus_progression(std::uint32_t side) {
  return repeat_last_scan(
      progressive_jpeg(side, {{1, {0}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 0}, {1, {0}, 0, 0, 1, 0}}),
      1);
}

// A lossless WebP of one colour: a few hundred bytes for any size.
inline std::string lossless_webp(std::uint32_t width, std::uint32_t height) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.method = 0;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.use_argb = 1;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  WebPPictureAlloc(&picture);
  for (int i = 0; i < picture.width * picture.height; ++i) picture.argb[i] = 0xFF000000u;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  std::string out(reinterpret_cast<char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace hostile
