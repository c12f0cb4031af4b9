#include "state/print_profile.h"

namespace state {

namespace {

constexpr std::string_view kMethods[] = {"driver", "tspl"};
constexpr std::string_view kCodeModes[] = {"none", "barcode", "qr_left", "qr_right"};
constexpr std::string_view kLabelStyles[] = {"plain", "corner", "contrast",
                                             "frame", "ticket", "custom"};
constexpr std::string_view kNumberFonts[] = {"arial", "consolas"};
constexpr std::string_view kPlacements[] = {"right", "center", "left", "frame"};
constexpr std::string_view kKinds[] = {"ozon", "ozon_shelf", "wb"};

constexpr json::Field kFields[] = {{"printer"},         {"width_mm"},
                                   {"height_mm"},       {"dpi"},
                                   {"method"},          {"code_mode"},
                                   {"rotate"},          {"offset_x_mm"},
                                   {"offset_y_mm"},     {"peel"},
                                   {"full_number"},     {"number_scale"},
                                   {"number_bold"},     {"number_font"},
                                   {"shelf_prefix"},    {"label_style"},
                                   {"artwork"},         {"artwork_placement"},
                                   {"artwork_size_mm"}, {"artwork_frame_mm"}};
// Keys the record does not define are skipped, so that older and newer files still read.
constexpr json::RecordType kType{.name = "struct PrintProfile", .fields = kFields};

template <typename Enum, std::size_t N>
std::expected<Enum, std::string> read_enum(const json::Value& value,
                                           const std::string_view (&texts)[N],
                                           json::Source source) {
  auto index = json::read_variant(value, texts, source);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

std::expected<void, std::string> read_field(PrintProfile& p, std::size_t index,
                                            const json::Value& v, json::Source source) {
  using namespace json;
  switch (index) {
    case 0:
      return assign(p.printer, read_string(v));
    case 1:
      return assign(p.width_mm, read_f64(v));
    case 2:
      return assign(p.height_mm, read_f64(v));
    case 3:
      return assign(p.dpi, read_u32(v));
    case 4:
      return assign(p.method, read_enum<PrintMethod>(v, kMethods, source));
    case 5:
      return assign(p.code_mode, read_enum<CodeMode>(v, kCodeModes, source));
    case 6:
      return assign(p.rotate, read_bool(v));
    case 7:
      return assign(p.offset_x_mm, read_f64(v));
    case 8:
      return assign(p.offset_y_mm, read_f64(v));
    case 9:
      return assign(p.peel, read_bool(v));
    case 10:
      return assign(p.full_number, read_bool(v));
    case 11:
      return assign(p.number_scale, read_u32(v));
    case 12:
      return assign(p.number_bold, read_bool(v));
    case 13:
      return assign(p.number_font, read_enum<NumberFont>(v, kNumberFonts, source));
    case 14:
      return assign(p.shelf_prefix, read_string(v));
    case 15:
      return assign(p.label_style, read_enum<LabelStyle>(v, kLabelStyles, source));
    case 16:
      return assign(p.artwork, read_artwork(v, source));
    case 17:
      return assign(p.artwork_placement, read_enum<ArtworkPlacement>(v, kPlacements, source));
    case 18:
      return assign(p.artwork_size_mm, read_f64(v));
    default:
      return assign(p.artwork_frame_mm, read_f64(v));
  }
}

std::expected<PrintProfile, std::string> read_profile(const json::Value& value,
                                                      json::Source source) {
  PrintProfile profile;
  auto read = json::read_record(value, kType, source, [&](std::size_t index, const json::Value& v) {
    return read_field(profile, index, v, source);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return profile;
}

}  // namespace

std::string_view to_text(PrintMethod value) {
  return kMethods[static_cast<std::size_t>(value)];
}
std::string_view to_text(CodeMode value) {
  return kCodeModes[static_cast<std::size_t>(value)];
}
std::string_view to_text(LabelStyle value) {
  return kLabelStyles[static_cast<std::size_t>(value)];
}
std::string_view to_text(NumberFont value) {
  return kNumberFonts[static_cast<std::size_t>(value)];
}
std::string_view to_text(ArtworkPlacement value) {
  return kPlacements[static_cast<std::size_t>(value)];
}
std::string_view to_text(ProfileKind value) {
  return kKinds[static_cast<std::size_t>(value)];
}

std::expected<ProfileKind, std::string> read_profile_kind(const json::Value& value,
                                                          json::Source source) {
  return read_enum<ProfileKind>(value, kKinds, source);
}

std::expected<PrintProfile, std::string> read_print_profile(const json::Value& value,
                                                            json::Source source) {
  // A parsed value keeps the last of repeated keys and reports no positions.
  if (source == json::Source::value) return read_profile(value.normalized(), source);
  return read_profile(value, source);
}

void write_print_profile(json::Writer& out, const PrintProfile& p) {
  out.begin_object();
  out.key("printer");
  out.value(p.printer);
  out.key("width_mm");
  out.value(p.width_mm);
  out.key("height_mm");
  out.value(p.height_mm);
  out.key("dpi");
  out.value(p.dpi);
  out.key("method");
  out.value(to_text(p.method));
  out.key("code_mode");
  out.value(to_text(p.code_mode));
  out.key("rotate");
  out.value(p.rotate);
  out.key("offset_x_mm");
  out.value(p.offset_x_mm);
  out.key("offset_y_mm");
  out.value(p.offset_y_mm);
  out.key("peel");
  out.value(p.peel);
  out.key("full_number");
  out.value(p.full_number);
  out.key("number_scale");
  out.value(p.number_scale);
  out.key("number_bold");
  out.value(p.number_bold);
  out.key("number_font");
  out.value(to_text(p.number_font));
  out.key("shelf_prefix");
  out.value(p.shelf_prefix);
  out.key("label_style");
  out.value(to_text(p.label_style));
  out.key("artwork");
  if (p.artwork) {
    write_artwork(out, *p.artwork);
  } else {
    out.null();
  }
  out.key("artwork_placement");
  out.value(to_text(p.artwork_placement));
  out.key("artwork_size_mm");
  out.value(p.artwork_size_mm);
  out.key("artwork_frame_mm");
  out.value(p.artwork_frame_mm);
  out.end_object();
}

}  // namespace state
