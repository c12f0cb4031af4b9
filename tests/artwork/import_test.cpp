/*
 * Runs `convert_artwork` on picture files made in memory and checks either the bitmap and size it
 * answers or the exact sentence it refuses with. The generators in `pictures` and `hostile` give
 * raw file bytes, `import` wraps them in Base64 and calls the converter, and `black_at` and
 * `rows_of` unpack the bitmap of the result. That bitmap is Base64 of one bit a pixel, a set bit
 * being black, with the leftmost pixel in the highest bit and each row filled up to a whole byte.
 * The tests share no state and can run in any order.
 */
#include "artwork/import.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "artwork/base64.h"
#include "hostile.h"
#include "pictures.h"

namespace {

using pictures::Rgba;

// Expected when the picture decodes but no pixel of it turns black, as with white or wholly
// transparent pictures. The sentences here are compared whole, so a change of wording in the
// converter must be repeated here.
constexpr std::string_view kEmpty =
    "После перевода в чёрно-белый вид картинка пустая. Выберите более тёмное изображение.";
// One sentence covers sides over 4096, damaged or cut data, and files that would take too much
// work to decode.
constexpr std::string_view kCannotOpen =
    "Не удалось открыть картинку. Максимум 4096 × 4096 пикселей.";
// Expected when the leading bytes match no supported format, which includes empty input.
constexpr std::string_view kFormats =
    "Поддерживаются PNG, JPG и WebP. Для прозрачной рамки выберите PNG.";
// Expected for both size limits: the one on the Base64 text and the one on the decoded file.
constexpr std::string_view kTooLarge = "Выберите картинку размером до 4 МБ.";

// The decoded result is dereferenced unchecked, so `picture` must hold valid Base64; the tests
// assert that the import succeeded first.
std::vector<std::uint8_t> rows_of(const Artwork& picture) {
  return *base64::decode(picture.bitmap.str());
}

// In a picture 10 wide the stride is 2 bytes, and x = 9 is read from byte 1 shifted right by 6.
// Coordinates are not checked, and each call decodes the whole bitmap again, which matters in
// loops over large pictures.
bool black_at(const Artwork& picture, std::uint32_t x, std::uint32_t y) {
  const std::size_t stride = (picture.width + 7) / 8;
  return (rows_of(picture)[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

std::expected<Artwork, std::string> import(const std::string& file, std::string_view name = "p") {
  return convert_artwork(pictures::base64_of(file), name);
}

// A picture of two pixels: the one tested, then black so that the picture is never empty.
std::vector<std::uint8_t> tested_then_black(Rgba tested) {
  return pictures::pixels(2, 1, [&](auto x, auto) { return x == 0 ? tested : Rgba{0, 0, 0, 255}; });
}

// Transparency is laid over white before the threshold applies: black at alpha 96 becomes grey 255
// - 96 = 159 and prints, at alpha 95 it becomes 160 and does not. Pure green must stay white,
// which pins the colour weights: the Rec. 709 weight gives about 182, while the Rec. 601 weight
// would give about 150 and turn it black.
TEST(ConvertArtwork, BlackBelowGrey160OverWhite) {
  struct Case {
    const char* name;
    Rgba pixel;
    bool black;
  } cases[] = {
      {"grey 159", {159, 159, 159, 255}, true},
      {"grey 160", {160, 160, 160, 255}, false},
      {"red", {255, 0, 0, 255}, true},
      {"green", {0, 255, 0, 255}, false},
      {"blue", {0, 0, 255, 255}, true},
      {"black at alpha 96", {0, 0, 0, 96}, true},
      {"black at alpha 95", {0, 0, 0, 95}, false},
      {"transparent", {0, 0, 0, 0}, false},
      {"white", {255, 255, 255, 255}, false},
  };
  for (const auto& c : cases) {
    auto picture = import(pictures::png(2, 1, tested_then_black(c.pixel)));
    ASSERT_TRUE(picture) << c.name << ": " << picture.error();
    EXPECT_EQ(black_at(*picture, 0, 0), c.black) << c.name;
    EXPECT_TRUE(black_at(*picture, 1, 0)) << c.name;
  }
}

std::string black_webp(std::uint32_t width, std::uint32_t height) {
  return pictures::webp(width, height, pictures::pixels(width, height, [](auto, auto) {
                          return Rgba{0, 0, 0, 255};
                        }));
}

TEST(ConvertArtwork, EveryFormatAndLayout) {
  // The edge at x = 8 lies on a JPEG block border, so each 8 × 8 block has a single colour and
  // lossy coding cannot smear one half into the other.
  auto split = pictures::pixels(16, 2, [](auto x, auto) {
    return x < 8 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  });
  // Two rows of two bytes: eight black pixels make 0xFF, eight white ones 0x00.
  const std::vector<std::uint8_t> expected{0xFF, 0x00, 0xFF, 0x00};
  // The transparent half is stored as black, so a decoder that dropped the alpha channel would
  // give 0xFF in all four bytes.
  auto black_then_transparent = pictures::pixels(16, 2, [](auto x, auto) {
    return x < 8 ? Rgba{0, 0, 0, 255} : Rgba{0, 0, 0, 0};
  });
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"png rgba", pictures::png(16, 2, split)},
      {"png grey", pictures::png(16, 2, split, PNG_FORMAT_GRAY)},
      {"png grey and alpha", pictures::png(16, 2, split, PNG_FORMAT_GA)},
      {"png rgb", pictures::png(16, 2, split, PNG_FORMAT_RGB)},
      {"png palette", pictures::png(16, 2, split, PNG_FORMAT_RGB_COLORMAP)},
      {"jpeg colour", pictures::jpeg(16, 2, split)},
      {"jpeg grey", pictures::jpeg(16, 2, split, 1)},
      {"jpeg progressive", pictures::jpeg(16, 2, split, 3, true)},
      {"webp", pictures::webp(16, 2, split)},
      {"webp lossy", pictures::webp(16, 2, split, true)},
      {"webp lossy with alpha", pictures::webp(16, 2, black_then_transparent, true)},
      {"webp animated, of which the first frame",
       pictures::animated_webp(16, 2, {{pictures::webp(16, 2, split)}, {black_webp(16, 2)}})},
  };
  for (const auto& c : cases) {
    auto picture = import(c.file);
    ASSERT_TRUE(picture) << c.name << ": " << picture.error();
    EXPECT_EQ(picture->width, 16u) << c.name;
    EXPECT_EQ(picture->height, 2u) << c.name;
    EXPECT_EQ(rows_of(*picture), expected) << c.name;
  }
}

// The plain PNG of the same pixels serves as the expected result, so no bitmap has to be written
// out here.
TEST(ConvertArtwork, InterlacedPngGivesThePixelsOfItsPlainForm) {
  // Speckles, so that the last pass holds far more data than any other part of the file.
  auto speckles = [](std::uint32_t width, std::uint32_t height) {
    return pictures::pixels(width, height, [](auto x, auto y) {
      // The unsigned products wrap around, so the speckles are the same on every run. Setting bit
      // 0x80 keeps alpha at 128 or more. The 1 × 1 picture relies on its only pixel being dark: h
      // is 7, so the colour is 0 and alpha 135, which gives grey 120 over white and not an empty
      // picture.
      const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u + 7);
      return Rgba{static_cast<std::uint8_t>(h >> 7), static_cast<std::uint8_t>(h >> 15),
                  static_cast<std::uint8_t>(h >> 23), static_cast<std::uint8_t>(h | 0x80)};
    });
  };
  // Narrow and low pictures leave some of the seven Adam7 passes without pixels: at width 1 the
  // second, fourth and sixth have none. 512 × 512 is the largest size that is not shrunk, so
  // pixels are still compared one for one.
  struct Case {
    std::uint32_t width, height;
  } cases[] = {{1, 1}, {1, 9}, {3, 2}, {5, 5}, {9, 17}, {512, 512}};
  for (const auto& c : cases) {
    const auto pixels = speckles(c.width, c.height);
    auto interlaced = import(pictures::interlaced_png(c.width, c.height, pixels));
    auto plain = import(pictures::png(c.width, c.height, pixels));
    ASSERT_TRUE(interlaced) << c.width << "x" << c.height << ": " << interlaced.error();
    ASSERT_TRUE(plain);
    EXPECT_EQ(interlaced->bitmap, plain->bitmap) << c.width << "x" << c.height;
  }
}

TEST(ConvertArtwork, TakesTheFirstFrameOfAnAnimatedWebpOnItsCanvas) {
  // An 8 × 4 black frame at (8, 2) on a 24 × 8 canvas, then a wholly black one.
  auto picture =
      import(pictures::animated_webp(24, 8, {{black_webp(8, 4), 8, 2}, {black_webp(24, 8), 0, 0}}));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 24u);
  EXPECT_EQ(picture->height, 8u);
  // The canvas around the frame must come out white and only x 8 to 15, y 2 to 5 black. Taking the
  // second frame would make every pixel black, and ignoring the offset would move the rectangle to
  // the corner.
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      EXPECT_EQ(black_at(*picture, x, y), x >= 8 && x < 16 && y >= 2 && y < 6) << x << "," << y;
    }
  }
}

// Only the answer is checked, not the time taken; a converter that decoded these files in full
// would show up as a slow test or a wrong answer.
TEST(ConvertArtwork, RefusesPicturesThatWouldTakeLongToDecode) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"PNG of 64 × 64 followed by 4000 MiB of zeros",
       hostile::png_with_trailing_zeros(64, 64, 4000)},
      {"interlaced PNG followed by 100 MiB of zeros",
       hostile::png_with_trailing_zeros(61, 35, 100, true)},
      {"progressive JPEG repeating a scan 1000 times", hostile::jpeg_with_repeated_scans(64, 1000)},
      {"progressive JPEG of 4096 × 4096 repeating a scan 80 times",
       hostile::jpeg_with_repeated_scans(4096, 80)},
      {"progressive JPEG refining a coefficient twice", hostile::jpeg_with_bogus_progression(64)},
      {"lossless WebP of 4096 × 4096", hostile::lossless_webp(4096, 4096)},
  };
  for (const auto& c : cases) {
    // Each file must fit the 4 MiB limit, or it would be refused for its size and the decoding
    // limits would go untested.
    ASSERT_LE(c.file.size(), 4u << 20) << c.name;
    auto picture = import(c.file);
    // `error()` may be read only when there is no picture, so a success is compared as the text "a
    // picture", which fails with a readable message.
    EXPECT_EQ(picture ? "a picture" : picture.error(), kCannotOpen) << c.name;
  }
}

// The accepted side of the limits in the test above: 1 MiB of trailing zeros passes where 100 MiB
// does not, and a JPEG of 2 + 62 = 64 scans passes where 1002 do not. The text chunks would
// inflate to 8 × 4 = 32 MiB if they were read.
TEST(ConvertArtwork, ReadsOnlyWhatMakesThePixels) {
  // A little data after the rows is tolerated; compressed texts are skipped unread.
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t side;
  } cases[] = {
      {"PNG followed by 1 MiB of zeros", hostile::png_with_trailing_zeros(64, 64, 1), 64},
      {"interlaced PNG followed by 1 MiB of zeros",
       hostile::png_with_trailing_zeros(61, 61, 1, true), 61},
      {"PNG with compressed texts",
       hostile::png_with_text(pictures::png(64, 64, Rgba{0, 0, 0, 255}), 8, 4), 64},
      {"progressive JPEG of 64 scans", hostile::jpeg_with_repeated_scans(64, 62), 64},
  };
  for (const auto& c : cases) {
    auto picture = import(c.file);
    ASSERT_TRUE(picture) << c.name << ": " << picture.error();
    EXPECT_EQ(picture->width, c.side) << c.name;
    EXPECT_TRUE(black_at(*picture, 0, 0)) << c.name;
  }
}

// The longer side becomes 512 and the other follows in proportion, but never drops below 1: 4096 ×
// 3 would give a height of 0.375 and must give 1. Pictures already within 512 are not enlarged, as
// 7 × 9 shows.
TEST(ConvertArtwork, ShrinksToFitWithin512) {
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  } cases[] = {
      {600, 300, 512, 256},   {513, 1, 512, 1},  {1024, 2048, 256, 512}, {512, 512, 512, 512},
      {4096, 4096, 512, 512}, {4096, 3, 512, 1}, {7, 9, 7, 9},
  };
  for (const auto& c : cases) {
    auto file = pictures::png(c.width, c.height, Rgba{0, 0, 0, 255});
    auto picture = import(file);
    ASSERT_TRUE(picture) << c.width << "x" << c.height << ": " << picture.error();
    EXPECT_EQ(picture->width, c.fitted_width);
    EXPECT_EQ(picture->height, c.fitted_height);
    EXPECT_TRUE(validate_label_picture(*picture));
  }
}

TEST(ConvertArtwork, KeepsSmallPicturesPixelForPixel) {
  // A 512 × 512 checkerboard is not resampled; a width of 10 leaves six zero bits a row.
  auto board = pictures::pixels(512, 512, [](auto x, auto y) {
    return (x + y) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  });
  auto picture = import(pictures::png(512, 512, board));
  ASSERT_TRUE(picture);
  // Only the borders are sampled, because `black_at` decodes all 32768 bytes of this bitmap at
  // each call.
  for (std::uint32_t y : {0u, 1u, 511u}) {
    for (std::uint32_t x : {0u, 1u, 510u, 511u})
      EXPECT_EQ(black_at(*picture, x, y), (x + y) % 2 == 0);
  }
  auto narrow = import(pictures::png(10, 1, Rgba{0, 0, 0, 255}));
  ASSERT_TRUE(narrow);
  // Pixels 8 and 9 fill the top two bits of the second byte, 1100 0000 or 0xC0; the filler bits
  // must be zero, that is white.
  EXPECT_EQ(rows_of(*narrow), (std::vector<std::uint8_t>{0xFF, 0xC0}));
}

TEST(ConvertArtwork, ShrinkingWeighsColoursByCoverage) {
  // Columns of opaque black between transparent white halve into half-covered black: grey
  // 127 over white paper, which is black. Transparent pixels lend no colour.
  auto stripes = pictures::pixels(1024, 4, [](auto x, auto) {
    // If the colours were averaged without regard to alpha, each pair would be grey 127 at half
    // coverage, about 191 over white, and the picture would come out empty.
    return x % 2 ? Rgba{255, 255, 255, 0} : Rgba{0, 0, 0, 255};
  });
  auto picture = import(pictures::png(1024, 4, stripes));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 512u);
  EXPECT_EQ(picture->height, 2u);
  for (std::uint32_t x = 0; x < 512; ++x) EXPECT_TRUE(black_at(*picture, x, 1)) << x;

  // A left half of black and a right half of white stay apart.
  auto halves = pictures::pixels(2048, 8, [](auto x, auto) {
    return x < 1024 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  });
  auto shrunk = import(pictures::png(2048, 8, halves));
  ASSERT_TRUE(shrunk);
  for (std::uint32_t x = 0; x < 512; ++x) {
    // The edge at 1024 lands on column 256 after shrinking by 4. The two columns on either side
    // are left unchecked, since a resampling filter may mix black and white there.
    if (x < 254 || x > 257) {
      EXPECT_EQ(black_at(*shrunk, x, 0), x < 256) << x;
    }
  }
}

// A PNG of only its signature and a header claiming width × height.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The CRC covers the chunk's type and data but not its length, so these are gathered first and
  // the length is put in front afterwards.
  std::string chunk = "IHDR";
  for (std::uint32_t v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>(v >> shift);
  }
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods 0. The
  // explicit length is needed because a plain literal would end at its first zero byte.
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  // A correct CRC makes sure the refusal comes from the claimed size or the absent image data, not
  // from a bad checksum.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
  std::string file = "\x89PNG\r\n\x1A\n";
  file += std::string("\0\0\0\x0D", 4) + chunk;
  for (int shift : {24, 16, 8, 0}) file += static_cast<char>(crc >> shift);
  return file;
}

// The JPEG with its frame header's height and width replaced.
std::string jpeg_claiming(std::string file, std::uint16_t width, std::uint16_t height) {
  // FF C0 marks a baseline frame, so `file` must not be progressive. Marker, length and precision
  // take 5 bytes; height and then width follow, high byte first: 4097 is stored as 10 01.
  const std::size_t sof = file.find("\xFF\xC0");
  file[sof + 5] = static_cast<char>(height >> 8);
  file[sof + 6] = static_cast<char>(height);
  file[sof + 7] = static_cast<char>(width >> 8);
  file[sof + 8] = static_cast<char>(width);
  return file;
}

TEST(ConvertArtwork, RefusesWithTheSentenceOfItsStep) {
  // The whole black pictures are valid, so each case made from them fails only through its own
  // damage. Cutting 20 bytes off the PNG removes the 12 of IEND, the 4 of the IDAT checksum and
  // the last 4 of the compressed data.
  const std::string png = pictures::png(40, 40, Rgba{0, 0, 0, 255});
  const std::string jpeg = pictures::jpeg(40, 40, pictures::pixels(40, 40, [](auto, auto) {
                                            return Rgba{0, 0, 0, 255};
                                          }));
  const std::string white_jpeg = pictures::jpeg(40, 40, pictures::pixels(40, 40, [](auto, auto) {
                                                  return Rgba{255, 255, 255, 255};
                                                }));
  // The first two cases hit separate limits. 4 MiB take 5,592,408 characters of Base64, so
  // 5,592,409 are refused by the text's length, before the text is found to be malformed. A file
  // of 4 MiB + 1 byte also encodes to 5,592,408 characters, passes that check and is caught only
  // by its decoded size.
  struct Case {
    const char* name;
    std::string data;
    std::string_view error;
  } cases[] = {
      {"text over 4 MiB of Base64", std::string(5'592'409, 'A'), kTooLarge},
      {"file over 4 MiB", pictures::base64_of(std::string((4u << 20) + 1, '\x89')), kTooLarge},
      {"a data URL", "data:image/png;base64," + pictures::base64_of(png),
       "Не удалось прочитать картинку."},
      {"Base64 without padding",
       "QUJD"
       "QQ",
       "Не удалось прочитать картинку."},
      {"line break", pictures::base64_of(png) + "\n", "Не удалось прочитать картинку."},
      {"empty", "", kFormats},
      {"GIF", pictures::base64_of("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), kFormats},
      {"BMP", pictures::base64_of("BM" + std::string(60, '\0')), kFormats},
      {"PNG signature cut short", pictures::base64_of(png.substr(0, 7)), kFormats},
      {"RIFF that is not WebP", pictures::base64_of("RIFF\x04\0\0\0WAVE"), kFormats},
      {"5000 × 10 PNG", pictures::base64_of(pictures::png(5000, 10, Rgba{0, 0, 0, 255})),
       kCannotOpen},
      {"PNG header of 4097 × 1", pictures::base64_of(png_header(4097, 1)), kCannotOpen},
      {"PNG header of 100000 × 100000", pictures::base64_of(png_header(100000, 100000)),
       kCannotOpen},
      {"PNG header without data", pictures::base64_of(png_header(4096, 4096)), kCannotOpen},
      {"truncated PNG", pictures::base64_of(png.substr(0, png.size() - 20)), kCannotOpen},
      {"JPEG claiming 4097 × 8", pictures::base64_of(jpeg_claiming(jpeg, 4097, 8)), kCannotOpen},
      {"JPEG claiming 4096 × 4096", pictures::base64_of(jpeg_claiming(jpeg, 4096, 4096)),
       kCannotOpen},
      {"truncated JPEG", pictures::base64_of(jpeg.substr(0, jpeg.size() / 2)), kCannotOpen},
      {"WebP header only", pictures::base64_of(std::string("RIFF\x20\0\0\0WEBPVP8 ", 16)),
       kCannotOpen},
      {"all-white JPEG", pictures::base64_of(white_jpeg), kEmpty},
      {"transparent PNG", pictures::base64_of(pictures::png(8, 8, Rgba{0, 0, 0, 0})), kEmpty},
  };
  for (const auto& c : cases) {
    // Called directly and not through `import`, because several cases are deliberately not valid
    // Base64.
    auto picture = convert_artwork(c.data, "p.png");
    ASSERT_FALSE(picture) << c.name;
    EXPECT_EQ(picture.error(), c.error) << c.name;
  }
}

TEST(ConvertArtwork, CleansTheName) {
  const std::string png = pictures::png(1, 1, Rgba{0, 0, 0, 255});
  // The limit of 80 counts characters, not bytes: each of these letters takes two bytes in UTF-8,
  // so the name kept is 160 bytes long. In the third case 81 letters surround a DEL, and all of
  // the first 80 survive, so removed control characters do not count towards the limit.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "Я";
  struct Case {
    std::string given, kept;
  } cases[] = {
      {std::string(100, 'a'), std::string(80, 'a')},
      {"ночь\tи день.png", "ночьи день.png"},
      {eighty.substr(0, 40) + "\x7F" + eighty.substr(40, 120) + "Я", eighty},
      {"\xC2\x85\n", ""},
      {" пробелы остаются ", " пробелы остаются "},
  };
  for (const auto& c : cases) {
    auto picture = import(png, c.given);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->name, c.kept);
  }
}

}  // namespace
