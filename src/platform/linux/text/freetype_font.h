// A FreeType face at one pixel size, rendered monochrome and hinted, shared by the Linux font
// and canvas implementations.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/canvas.h"

namespace platform::linux_text {

// A glyph's monochrome bitmap (rows of `pitch` bytes, the most significant bit leftmost) and
// where its black box starts in it.
struct RenderedGlyph {
  GlyphMetrics metrics;
  std::vector<std::uint8_t> bits;
  int pitch = 0;
  int box_x = 0;
  int box_y = 0;
  bool ink(int x, int y) const {  // x, y inside the black box
    int bx = box_x + x;
    return (bits[static_cast<std::size_t>(box_y + y) * pitch + (bx >> 3)] >> (7 - (bx & 7))) & 1;
  }
};

class FreeTypeFont final : public Font {
 public:
  FreeTypeFont(FT_Face face, std::shared_ptr<const std::string> file);
  ~FreeTypeFont() override;
  FreeTypeFont(const FreeTypeFont&) = delete;
  FreeTypeFont& operator=(const FreeTypeFont&) = delete;

  std::expected<GlyphMetrics, std::string> glyph(char32_t c) override;
  int ascent() const override;
  int descent() const override;

  // The glyph as drawn; rendered once per font and character.
  std::expected<const RenderedGlyph*, std::string> render(char32_t c);

 private:
  FT_Face face_;
  std::shared_ptr<const std::string> file_;  // FreeType reads the face from this memory
  std::unordered_map<char32_t, RenderedGlyph> glyphs_;
};

std::string freetype_error_text(FT_Error error);

}  // namespace platform::linux_text
