// Writes the fuzz seeds of the picture import that this folder's generators make: small forms
// of the hostile pictures, and the less common variants the decoders handle.
//   artwork_fuzz_seeds fuzz/seeds/artwork_import
#include <cstdio>
#include <fstream>
#include <string>

#include "hostile.h"
#include "pictures.h"

// Builds every seed in memory before writing the first one. Returns 2 unless exactly one argument
// is given and 1 at the first seed that cannot be written, leaving the earlier ones on disk. The
// folder must already exist, since an ofstream creates no directories.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const auto black = [](auto, auto) { return pictures::Rgba{0, 0, 0, 255}; };
  // Squares of 2 × 2 pixels: (1, 1) gives 0 + 0 and is black, (2, 1) gives 1 + 0 and is white.
  const auto board = [](auto x, auto y) {
    return (x / 2 + y / 2) % 2 ? pictures::Rgba{255, 255, 255, 255} : pictures::Rgba{0, 0, 0, 255};
  };
  const struct {
    const char* name;
    std::string file;
  } seeds[] = {
      {"png-data-after-rows.png", hostile::png_with_trailing_zeros(64, 64, 64)},
      {"png-interlaced-data-after-rows.png", hostile::png_with_trailing_zeros(61, 35, 32, true)},
      {"png-compressed-text.png",
       hostile::png_with_text(pictures::png(8, 8, pictures::Rgba{0, 0, 0, 255}), 2, 1)},
      {"png-interlaced.png", pictures::interlaced_png(9, 17, pictures::pixels(9, 17, board))},
      {"jpeg-repeated-scans.jpg", hostile::jpeg_with_repeated_scans(16, 120)},
      {"jpeg-bogus-progression.jpg", hostile::jpeg_with_bogus_progression(16)},
      {"jpeg-progressive.jpg", pictures::jpeg(16, 16, pictures::pixels(16, 16, board), 3, true)},
      {"webp-lossless-4096.webp", hostile::lossless_webp(4096, 4096)},
      {"webp-animated.webp",
       pictures::animated_webp(24, 8,
                               {{pictures::webp(8, 4, pictures::pixels(8, 4, black)), 8, 2},
                                {pictures::webp(24, 8, pictures::pixels(24, 8, board)), 0, 0}})},
  };
  for (const auto& seed : seeds) {
    // Binary mode keeps newline bytes inside the pictures as they are. A failed open leaves the
    // stream failed, so the one test after the write catches that too.
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    out << seed.file;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", seed.name);
      return 1;
    }
  }
  return 0;
}
