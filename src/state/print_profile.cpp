/*
 * Turns a print profile into JSON and back through one table of fields, which serves both
 * directions, so that a key and its kind of value are set in one place. Each enumeration is tied
 * to its texts once, and both the table and the `to_text` functions use that tie. The reader takes
 * two kinds of input, a value parsed earlier and one straight from a file's text, and brings the
 * first into normal form before the table sees it.
 */
#include "state/print_profile.h"

namespace state {

namespace {

// Position is the only link between a text and its enumerator, so these arrays keep the order of
// the enumerations in the header: "qr_left" stands third here as `qr_left` does there. A new
// enumerator needs its text at the same place.
constexpr std::string_view kMethodTexts[] = {"driver", "tspl"};
constexpr std::string_view kCodeModeTexts[] = {"none", "barcode", "qr_left", "qr_right"};
constexpr std::string_view kLabelStyleTexts[] = {"plain", "corner", "contrast",
                                                 "frame", "ticket", "custom"};
constexpr std::string_view kNumberFontTexts[] = {"arial", "consolas"};
constexpr std::string_view kPlacementTexts[] = {"right", "center", "left", "frame"};

// A text, or a one-key object naming one (see `json::read_variant`).
constexpr json::EnumType<PrintMethod> kMethod{kMethodTexts};
constexpr json::EnumType<CodeMode> kCodeMode{kCodeModeTexts};
constexpr json::EnumType<LabelStyle> kLabelStyle{kLabelStyleTexts};
constexpr json::EnumType<NumberFont> kNumberFont{kNumberFontTexts};
constexpr json::EnumType<ArtworkPlacement> kPlacement{kPlacementTexts};

// The record has already written the key, so a value must follow: a profile without a picture gets
// null.
void write_optional_artwork(json::Writer& out, const std::optional<Artwork>& artwork) {
  if (artwork) {
    write_artwork(out, *artwork);
  } else {
    out.null();
  }
}

// Keys the record does not define are skipped, so that older and newer files still read.
const json::Record<PrintProfile> kProfile(
    "struct PrintProfile", {},
    {json::field("printer", &PrintProfile::printer),
     json::field("width_mm", &PrintProfile::width_mm),
     json::field("height_mm", &PrintProfile::height_mm),
     json::field("dpi", &PrintProfile::dpi),
     json::field("method", &PrintProfile::method, kMethod),
     json::field("code_mode", &PrintProfile::code_mode, kCodeMode),
     json::field("rotate", &PrintProfile::rotate),
     json::field("offset_x_mm", &PrintProfile::offset_x_mm),
     json::field("offset_y_mm", &PrintProfile::offset_y_mm),
     json::field("peel", &PrintProfile::peel),
     json::field("full_number", &PrintProfile::full_number),
     json::field("number_scale", &PrintProfile::number_scale),
     json::field("number_bold", &PrintProfile::number_bold),
     json::field("number_font", &PrintProfile::number_font, kNumberFont),
     json::field("shelf_prefix", &PrintProfile::shelf_prefix),
     json::field("label_style", &PrintProfile::label_style, kLabelStyle),
     json::field("artwork", &PrintProfile::artwork, read_artwork, write_optional_artwork),
     json::field("artwork_placement", &PrintProfile::artwork_placement, kPlacement),
     json::field("artwork_size_mm", &PrintProfile::artwork_size_mm),
     json::field("artwork_frame_mm", &PrintProfile::artwork_frame_mm)});

}  // namespace

std::string_view to_text(PrintMethod value) {
  return kMethod.text(value);
}
std::string_view to_text(CodeMode value) {
  return kCodeMode.text(value);
}
std::string_view to_text(LabelStyle value) {
  return kLabelStyle.text(value);
}
std::string_view to_text(NumberFont value) {
  return kNumberFont.text(value);
}
std::string_view to_text(ArtworkPlacement value) {
  return kPlacement.text(value);
}
// This pairing lives in the header because the print request's table uses it too.
std::string_view to_text(ProfileKind value) {
  return kProfileKind.text(value);
}

std::expected<PrintProfile, std::string> read_print_profile(const json::Value& value,
                                                            json::Source source) {
  // A parsed value keeps the last of repeated keys and reports no positions.
  if (source == json::Source::value) return kProfile.read(value.normalized(), source);
  // Jobs come this way, with `Source::text`; the settings' profiles take the branch above.
  return kProfile.read(value, source);
}

void write_print_profile(json::Writer& out, const PrintProfile& profile) {
  kProfile.write(out, profile);
}

}  // namespace state
