// One label kind's layout and printing method.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "artwork/artwork.h"
#include "json/json.h"
#include "json/record.h"

namespace state {

enum class PrintMethod { driver, tspl };
enum class CodeMode { none, barcode, qr_left, qr_right };
enum class LabelStyle { plain, corner, contrast, frame, ticket, custom };
enum class NumberFont { arial, consolas };
enum class ArtworkPlacement { right, center, left, frame };

// The label kinds, each with a profile of its own in `PrintProfiles`.
enum class ProfileKind { ozon, ozon_shelf, wb };

// Lower-case texts, as written in JSON.
std::string_view to_text(PrintMethod value);
std::string_view to_text(CodeMode value);
std::string_view to_text(LabelStyle value);
std::string_view to_text(NumberFont value);
std::string_view to_text(ArtworkPlacement value);
std::string_view to_text(ProfileKind value);

// The label kinds' texts; a one-key object naming one also reads (see `json::read_variant`).
inline constexpr std::string_view kProfileKindTexts[] = {"ozon", "ozon_shelf", "wb"};
inline constexpr json::EnumType<ProfileKind> kProfileKind{kProfileKindTexts};

// Members in their written order; the initial values are the default profile.
struct PrintProfile {
  std::string printer;
  double width_mm = 58.0;
  double height_mm = 40.0;
  std::uint32_t dpi = 203;
  PrintMethod method = PrintMethod::driver;
  CodeMode code_mode = CodeMode::barcode;
  bool rotate = true;  // the finished bitmap is turned by 180 degrees
  double offset_x_mm = 0.0;
  double offset_y_mm = 0.0;
  bool peel = false;
  bool full_number = true;
  std::uint32_t number_scale = 85;  // percent of the free box
  bool number_bold = true;
  NumberFont number_font = NumberFont::arial;
  std::string shelf_prefix = "П-";
  LabelStyle label_style = LabelStyle::plain;
  std::optional<Artwork> artwork;
  ArtworkPlacement artwork_placement = ArtworkPlacement::right;
  double artwork_size_mm = 14.0;
  double artwork_frame_mm = 2.0;

  bool operator==(const PrintProfile&) const = default;
};

inline PrintProfile default_print_profile() {
  return PrintProfile{};
}

// Keys the record does not define are skipped; missing keys take the defaults. No limits are
// applied here (see validation).
std::expected<PrintProfile, std::string> read_print_profile(const json::Value& value,
                                                            json::Source source);

// Writes the profile as an object in the writer's form (compact or indented).
void write_print_profile(json::Writer& out, const PrintProfile& profile);

}  // namespace state
