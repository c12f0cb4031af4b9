/*
 * Finds font files through Fontconfig, keeps their bytes in memory and opens FreeType faces on
 * them, whose glyphs are rendered to one-bit bitmaps. create_font gets a face from the
 * process-wide FontStore, wraps it in a FreeTypeFont and sets the pixel size, which has to precede
 * any rendering. The store's mutex covers file lookup and the making and freeing of faces.
 * Rendering and the glyph cache take no lock, so one font object must not be used by two threads
 * at once.
 */
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/linux/text/freetype_font.h"
#include "platform/os_error.h"

namespace platform {
namespace linux_text {
namespace {

// The label faces are Windows faces; these families have the same metrics or the same role.
std::string family_for(std::string_view face) {
  if (face == "Arial") return "Liberation Sans";
  if (face == "Consolas") return "DejaVu Sans Mono";
  return std::string(face);
}

// A font can carry several family names, so the list is walked until one matches, ignoring case,
// or the index runs out.
bool has_family(FcPattern* font, const std::string& family) {
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) {
      return true;
    }
  }
  return false;
}

struct FontFile {
  std::string path;
  // Selects the face inside a file that holds several, such as a collection.
  int index = 0;
};

// Fontconfig always offers some font; one of another family counts as not found.
std::expected<FontFile, std::string> find_font_file(const std::string& family, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  // Both substitutions must run before FcFontMatch, which expects a pattern completed by the
  // configuration and the defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::expected<FontFile, std::string> found = std::unexpected(os_error_text(ENOENT));
  FcChar8* path = nullptr;
  int index = 0;
  if (font != nullptr && has_family(font, family) &&
      FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch) {
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // The path points into memory owned by the font pattern, so it is copied before the pattern is
    // destroyed.
    found = FontFile{reinterpret_cast<const char*>(path), index};
  }
  if (font != nullptr) FcPatternDestroy(font);
  return found;
}

// One FreeType library for the process. FreeType allows faces of one library to be used on
// different threads as long as making and freeing faces is serialised; the font files are read
// once and kept.
class FontStore {
 public:
  FontStore() { init_error_ = FT_Init_FreeType(&library_); }
  ~FontStore() {
    if (init_error_ == 0) FT_Done_FreeType(library_);
    if (fontconfig_ready_) FcFini();
  }

  // On success `file` shares the bytes the face reads from; the caller must hold it until the face
  // is closed.
  std::expected<FT_Face, std::string> open_face(std::string_view face, int weight,
                                                std::shared_ptr<const std::string>& file) {
    std::lock_guard lock(mutex_);
    if (init_error_ != 0) return std::unexpected(freetype_error_text(init_error_));
    auto loaded = load(family_for(face), weight);
    if (!loaded) return std::unexpected(loaded.error());
    file = loaded->bytes;
    FT_Face result = nullptr;
    FT_Error error = FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(file->data()),
                                        static_cast<FT_Long>(file->size()), loaded->index, &result);
    if (error != 0) return std::unexpected(freetype_error_text(error));
    return result;
  }

  void close_face(FT_Face face) {
    std::lock_guard lock(mutex_);
    FT_Done_Face(face);
  }

 private:
  struct Loaded {
    std::shared_ptr<const std::string> bytes;
    int index = 0;
  };

  // Runs under the mutex taken by open_face. The key is the substituted family, so "Arial" and
  // "Liberation Sans" of one weight share the same bytes. Failures are not remembered, and the
  // next call searches again.
  std::expected<Loaded, std::string> load(const std::string& family, int weight) {
    auto key = std::make_pair(family, weight);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    if (!fontconfig_ready_ && !FcInit()) return std::unexpected(os_error_text(ENOENT));
    fontconfig_ready_ = true;
    auto found = find_font_file(family, weight);
    if (!found) return std::unexpected(found.error());
    auto bytes = read_file_bytes(found->path);
    if (!bytes) return std::unexpected(bytes.error().text);
    Loaded loaded{std::make_shared<const std::string>(std::move(*bytes)), found->index};
    files_.emplace(key, loaded);
    return loaded;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  FT_Error init_error_ = 0;
  bool fontconfig_ready_ = false;
  std::map<std::pair<std::string, int>, Loaded> files_;
};

// Created on first use and destroyed at process exit; fonts must be gone by then, since their
// destructor calls back into it.
FontStore& store() {
  static FontStore instance;
  return instance;
}

// FreeType counts 64 units to a pixel; adding 32 rounds to the nearest: 95 gives 1 and 100 gives
// 2.
int pixels_from_26_6(FT_Pos value) {
  return static_cast<int>((value + 32) >> 6);
}

// The bitmap with its black box: the rows holding ink, and the columns of the bits set in the
// OR of those rows.
RenderedGlyph trim(const FT_GlyphSlot slot) {
  const FT_Bitmap& bitmap = slot->bitmap;
  RenderedGlyph glyph;
  glyph.metrics.advance = pixels_from_26_6(slot->advance.x);
  // FreeType's pitch is negative when rows run upwards; the absolute value is the row length in
  // bytes.
  const int pitch = std::abs(bitmap.pitch);
  const int rows = static_cast<int>(bitmap.rows);
  auto row = [&](int y) { return bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch; };
  auto blank = [&](int y) {
    return std::all_of(row(y), row(y) + pitch, [](auto b) { return !b; });
  };
  int y0 = 0, y1 = rows;
  while (y0 < y1 && blank(y0)) ++y0;
  while (y1 > y0 && blank(y1 - 1)) --y1;
  // A glyph without ink, such as a space, returns with its advance and no bits. The column
  // searches below have no bound of their own and rely on some bit being set.
  if (y0 == y1) return glyph;
  std::vector<std::uint8_t> any(pitch, 0);
  glyph.bits.resize(static_cast<std::size_t>(pitch) * rows);
  for (int y = 0; y < rows; ++y) {
    std::copy(row(y), row(y) + pitch, glyph.bits.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
    for (int i = 0; i < pitch; ++i) any[i] |= row(y)[i];
  }
  // The top bit is the leftmost pixel: column 10 is bit 5 of byte 1.
  auto set = [&](int x) { return (any[x >> 3] >> (7 - (x & 7))) & 1; };
  int x0 = 0, x1 = static_cast<int>(bitmap.width);
  while (!set(x0)) ++x0;
  while (!set(x1 - 1)) --x1;
  glyph.pitch = pitch;
  glyph.box_x = x0;
  glyph.box_y = y0;
  // The origin moves with the trimmed edges: bitmap_left 1 with two empty columns gives 3,
  // bitmap_top 12 with one blank row gives 11.
  glyph.metrics = {x1 - x0, y1 - y0, slot->bitmap_left + x0, slot->bitmap_top - y0,
                   glyph.metrics.advance};
  return glyph;
}

}  // namespace

std::string freetype_error_text(FT_Error error) {
  return "FreeType error " + std::to_string(error);
}

FreeTypeFont::FreeTypeFont(FT_Face face, std::shared_ptr<const std::string> file)
    : face_(face), file_(std::move(file)) {}

// The face is closed in the body, while the file_ member still holds the bytes it reads.
FreeTypeFont::~FreeTypeFont() {
  store().close_face(face_);
}

// The returned pointer stays valid for the life of the font, because unordered_map does not move
// its elements when it grows. trim copies the bitmap since the next load overwrites the face's
// glyph slot. A character the font lacks is no error: FreeType loads its missing-glyph shape.
std::expected<const RenderedGlyph*, std::string> FreeTypeFont::render(char32_t c) {
  if (auto it = glyphs_.find(c); it != glyphs_.end()) return &it->second;
  // Hinted for monochrome output and rendered without smoothing, as label printers print.
  FT_Error error = FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
  if (error != 0) return std::unexpected(freetype_error_text(error));
  return &glyphs_.emplace(c, trim(face_->glyph)).first->second;
}

std::expected<GlyphMetrics, std::string> FreeTypeFont::glyph(char32_t c) {
  auto rendered = render(c);
  if (!rendered) return std::unexpected(rendered.error());
  return (*rendered)->metrics;
}

int FreeTypeFont::ascent() const {
  return pixels_from_26_6(face_->size->metrics.ascender);
}

// FreeType gives the descender as negative below the baseline, so -256 becomes 4 pixels.
int FreeTypeFont::descent() const {
  return -pixels_from_26_6(face_->size->metrics.descender);
}

}  // namespace linux_text

std::expected<std::unique_ptr<Font>, std::string> create_font(std::string_view face, int weight,
                                                              int pixel_height) {
  if (pixel_height <= 0) return std::unexpected(os_error_text(EINVAL));
  std::shared_ptr<const std::string> file;
  auto opened = linux_text::store().open_face(face, weight, file);
  if (!opened) return std::unexpected(opened.error());
  // The font owns the face from here on, so a failure to set the size closes it through the
  // destructor.
  auto font = std::make_unique<linux_text::FreeTypeFont>(*opened, std::move(file));
  // A width of 0 means the same as the height.
  FT_Error error = FT_Set_Pixel_Sizes(*opened, 0, static_cast<FT_UInt>(pixel_height));
  if (error != 0) return std::unexpected(linux_text::freetype_error_text(error));
  return font;
}

}  // namespace platform
