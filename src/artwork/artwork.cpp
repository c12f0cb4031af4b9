/*
 * Checks, reads and writes the operator's label picture. Reading settles only the shape of the
 * JSON, so a picture from read_artwork can still have impossible sides or a damaged bitmap. Code
 * that needs the pixels goes through validate_label_picture, which gives the decoded rows or a
 * sentence.
 */
#include "artwork/artwork.h"

#include "artwork/base64.h"
#include "json/utf8.h"

namespace {

constexpr std::uint32_t kMaxSide = 512;
constexpr std::size_t kMaxNameChars = 80;
// A row of 512 pixels takes 64 bytes, so 512 rows take 32768 bytes, which is 10923 groups of three
// (the last one padded) at 4 characters each: 43692.
constexpr std::size_t kMaxBitmapBytes = 43692;  // Base64 of 512 x 512 pixels

constexpr json::Field kFields[] = {
    {"name", true}, {"width", true}, {"height", true}, {"bitmap", true}};
constexpr json::RecordType kType{
    .name = "struct Artwork", .fields = kFields, .refuse_unknown = true};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> validate_label_picture(const Artwork& art) {
  const std::string invalid = "Некорректная картинка этикетки.";
  // The sides are bounded first, which keeps the stride arithmetic below far from overflow.
  if (art.width < 1 || art.width > kMaxSide || art.height < 1 || art.height > kMaxSide) {
    return std::unexpected(invalid);
  }
  if (utf8::length(art.name) > kMaxNameChars || utf8::has_control_char(art.name)) {
    return std::unexpected(invalid);
  }
  // Overlong text is refused before any of it is decoded.
  if (art.bitmap.size() > kMaxBitmapBytes) return std::unexpected(invalid);
  auto rows = base64::decode(art.bitmap.str());
  if (!rows) return std::unexpected("Картинка повреждена.");
  // Rows are padded to whole bytes: a width of 9 gives a stride of 2, so 3 rows need exactly 6
  // bytes.
  const std::size_t stride = (art.width + 7) / 8;
  if (rows->size() != stride * art.height) {
    return std::unexpected("Размер картинки не совпадает с данными.");
  }
  return std::move(*rows);
}

std::expected<std::optional<Artwork>, std::string> read_artwork(const json::Value& value,
                                                                json::Source source) {
  if (value.is_null()) return std::nullopt;
  Artwork art;
  auto read =
      json::read_record(value, kType, source, [&](std::size_t index, const json::Value& field) {
        // The indexes follow the order of kFields, so the two must change together.
        switch (index) {
          case 0:
            return json::assign(art.name, json::read_string(field));
          case 1:
            return json::assign(art.width, json::read_u32(field));
          case 2:
            return json::assign(art.height, json::read_u32(field));
          default: {
            auto text = json::read_string(field);
            if (!text) return std::expected<void, std::string>(std::unexpect, text.error());
            art.bitmap = std::move(*text);
            return std::expected<void, std::string>();
          }
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return art;
}

void write_artwork(json::Writer& out, const Artwork& art) {
  out.begin_object();
  out.key("name");
  out.value(art.name);
  out.key("width");
  out.value(art.width);
  out.key("height");
  out.value(art.height);
  out.key("bitmap");
  out.value(art.bitmap.str());
  out.end_object();
}
