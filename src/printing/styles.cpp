/*
 * Draws the decoration chosen by the profile's label style into the content rectangle and returns
 * the rectangle that remains for the rest of the label. draw_label_decoration takes the wording
 * from the request's kind and the pixel sizes from the profile, then hands both to the code of one
 * style. Text in every style ends in draw_decoration_text, and the operator's picture ends in
 * place_label_picture. Failures travel up as Russian messages, and whatever was painted before a
 * failure stays on the canvas.
 */
#include "printing/styles.h"

#include <algorithm>

#include "json/utf8.h"

namespace printing {
namespace {

using platform::Ink;

// Given when the text does not fit even at 6 pixels, or when the starting height is already below
// 6.
constexpr std::string_view kNoRoom =
    "Оформление не помещается. Увеличьте формат или выберите «Классический».";

// The views point at string literals, so copies stay valid for the whole run.
struct KindTexts {
  std::string_view badge, caption, band, ticket;
};

// A kind without a case of its own falls through to the Ozon texts at the end.
KindTexts texts_for(state::ProfileKind kind) {
  switch (kind) {
    case state::ProfileKind::ozon_shelf:
      return {"OZON", "Ozon Полка", "OZON ПОЛКА", "ПОЛКА"};
    case state::ProfileKind::wb:
      return {"WB", "Вайлдберриз", "WB", "ЯЧЕЙКА"};
    case state::ProfileKind::ozon:
      break;
  }
  return {"OZON", "Озон", "OZON", "ЯЧЕЙКА"};
}

// Pixel sizes shared by the band styles.
struct Band {
  bool thin;  // the Wildberries band, except on pictures
  int height;
  int gap;
  int line;
  int badge_width;
  int badge_height;
};

// Sizes follow the label's height up to a cap: at 25 mm the normal band is 4.5 mm and the thin one
// 1.5 mm, while at 40 mm the caps of 7 mm and 2 mm apply.
Band band_for(const state::PrintProfile& profile, state::ProfileKind kind, Rect content) {
  const Units u(profile.dpi);
  Band band{};
  band.thin = kind == state::ProfileKind::wb && profile.label_style != state::LabelStyle::custom;
  band.height = band.thin ? u.px(std::min(0.06 * profile.height_mm, 2.0))
                          : u.px(std::min(0.18 * profile.height_mm, 7.0));
  band.gap = std::max(band.thin ? u.px(0.35) : u.px(1.0), 2);
  // A width that comes out as 0 is raised to 1, so the line never vanishes.
  band.line = u.px(0.25) < 2 ? 1 : u.px(0.25);
  band.badge_width = std::min((content.right - content.left) * 45 / 100, u.px(16.0));
  // The normal band keeps about a third for the caption: of 60 pixels the badge gets 40. The thin
  // band has no caption and gives the badge everything.
  band.badge_height = band.thin ? band.height : band.height * 67 / 100;
  return band;
}

// The badge, and below it the caption when the band is tall and the label large enough.
std::expected<void, std::string> draw_badge(Canvas& canvas, const state::PrintProfile& profile,
                                            const KindTexts& texts, const Band& band, int left,
                                            int top) {
  const int right = left + band.badge_width;
  const int start = band.thin ? band.height * 90 / 100 : band.height * 65 / 100;
  auto drawn =
      draw_decoration_text(canvas, texts.badge, {left, top, right, top + band.badge_height}, start,
                           Ink::black, Align::center);
  // One return serves two cases: a failed badge passes its error on, and a thin band or small
  // label ends successfully without the caption.
  if (!drawn || band.thin || profile.height_mm < 25.0 || profile.width_mm < 40.0) return drawn;
  return draw_decoration_text(canvas, texts.caption,
                              {left, top + band.badge_height, right, top + band.height},
                              Units(profile.dpi).px(1.7), Ink::black, Align::center);
}

// The lines run one gap outside `r`, so inside it only the band's height and the gap below it are
// lost to the rest of the label.
std::expected<void, std::string> draw_frame(Canvas& canvas, const state::PrintProfile& profile,
                                            const KindTexts& texts, const Band& band, Rect r) {
  const int l = r.left - band.gap, t = r.top - band.gap;
  const int rr = r.right + band.gap, b = r.bottom + band.gap;
  const int w = band.line;
  fill_black_rect(canvas, l, t, rr - l, w);
  fill_black_rect(canvas, l, b - w, rr - l, w);
  fill_black_rect(canvas, l, t, w, b - t);
  fill_black_rect(canvas, rr - w, t, w, b - t);
  // The right edge of a centred badge: with `r` from 0 to 400 and a badge 128 wide it is 264,
  // leaving 136 on both sides.
  const int badge_right = (r.left + band.badge_width + r.right) / 2;
  return draw_badge(canvas, profile, texts, band, badge_right - band.badge_width, r.top);
}

// Badge on the left, ticket word in the space right of it, and a dashed line that starts where the
// band ends, in the gap above the remaining rectangle.
std::expected<void, std::string> draw_ticket(Canvas& canvas, const state::PrintProfile& profile,
                                             const KindTexts& texts, const Band& band, Rect r) {
  const Units u(profile.dpi);
  const int line_top = r.top + band.height;
  auto drawn = draw_decoration_text(canvas, texts.badge,
                                    {r.left, r.top, r.left + band.badge_width, line_top},
                                    band.height * 60 / 100, Ink::black, Align::left);
  if (!drawn) return drawn;
  drawn = draw_decoration_text(canvas, texts.ticket,
                               {r.left + band.badge_width + band.gap, r.top, r.right, line_top},
                               band.thin ? u.px(1.5) : u.px(2.0), Ink::black, Align::right);
  if (!drawn) return drawn;
  // A period of at least 2 keeps the loop advancing when the millimetres round down to nothing.
  const int dash = u.px(1.2), period = std::max(u.px(2.0), 2);
  for (int x = r.left; x < r.right; x += period) {
    fill_black_rect(canvas, x, line_top, std::min(dash, r.right - x), band.line);
  }
  return {};
}

// Works out the remaining rectangle itself, since the space taken depends on the picture and not
// on the band.
std::expected<Rect, std::string> draw_custom(Canvas& canvas, const state::PrintProfile& profile,
                                             const Band& band, Rect r) {
  if (!profile.artwork) return std::unexpected("Сначала загрузите свою картинку.");
  const Artwork& picture = *profile.artwork;
  const Units u(profile.dpi);
  if (profile.artwork_placement == state::ArtworkPlacement::frame) {
    const int ox = u.px(profile.offset_x_mm), oy = u.px(profile.offset_y_mm);
    auto placed = place_label_picture(canvas, picture,
                                      {ox + band.gap, oy + band.gap, canvas.width() + ox - band.gap,
                                       canvas.height() + oy - band.gap});
    if (!placed) return std::unexpected(placed.error());
    // Clears the middle after the picture is placed; in the other order the picture would lie
    // under the code and number.
    canvas.fill(r, Ink::white);
    return r;
  }
  const int box_width = std::min(r.right - r.left, u.px(profile.artwork_size_mm));
  const int height_limit = u.px(std::min(0.25 * profile.height_mm, 12.0));
  // The smaller ratio keeps the proportions within both limits: a 200 by 100 picture with 120 by
  // 40 available gets 0.4 and becomes 80 by 40. Small pictures are enlarged the same way.
  const double k = std::min(static_cast<double>(box_width) / picture.width,
                            static_cast<double>(height_limit) / picture.height);
  // At least one pixel each way, because place_label_picture refuses an empty rectangle.
  const int pw = std::max(round_clamped<int>(k * picture.width), 1);
  const int ph = std::max(round_clamped<int>(k * picture.height), 1);
  int x = r.left;
  if (profile.artwork_placement == state::ArtworkPlacement::right) x = r.right - pw;
  if (profile.artwork_placement == state::ArtworkPlacement::center) x = (r.left + r.right - pw) / 2;
  auto placed = place_label_picture(canvas, picture, {x, r.top, x + pw, r.top + ph});
  if (!placed) return std::unexpected(placed.error());
  return Rect{r.left, r.top + ph + band.gap, r.right, r.bottom};
}

}  // namespace

std::expected<Rect, std::string> draw_label_decoration(Canvas& canvas,
                                                       const state::PrintProfile& profile,
                                                       const state::PrintRequest& request,
                                                       Rect content) {
  const state::ProfileKind kind = state::profile_kind(request);
  const KindTexts texts = texts_for(kind);
  const Band band = band_for(profile, kind, content);
  // Serves the four band styles; plain and custom return their own rectangle from inside the
  // switch.
  Rect below = content;
  below.top = content.top + band.height + band.gap;
  std::expected<void, std::string> drawn;
  switch (profile.label_style) {
    case state::LabelStyle::plain:
      return content;
    case state::LabelStyle::custom:
      return draw_custom(canvas, profile, band, content);
    case state::LabelStyle::corner:
      drawn =
          draw_badge(canvas, profile, texts, band, content.right - band.badge_width, content.top);
      break;
    case state::LabelStyle::contrast:
      // The band must be filled before its text, which is white and would otherwise be painted
      // over.
      canvas.fill({content.left, content.top, content.right, content.top + band.height},
                  Ink::black);
      drawn = draw_decoration_text(canvas, texts.band,
                                   {content.left + band.gap, content.top, content.right - band.gap,
                                    content.top + band.height},
                                   band.height * 65 / 100, Ink::white, Align::left);
      break;
    case state::LabelStyle::frame:
      drawn = draw_frame(canvas, profile, texts, band, content);
      break;
    case state::LabelStyle::ticket:
      drawn = draw_ticket(canvas, profile, texts, band, content);
      break;
  }
  if (!drawn) return std::unexpected(drawn.error());
  return below;
}

// Tries one pixel size after another downward and draws at the first that fits. A contrast band 9
// pixels high asks for 9 * 65 / 100 = 5, so the loop never runs and the result is the no-room
// error.
std::expected<void, std::string> draw_decoration_text(Canvas& canvas, std::string_view text,
                                                      Rect rect, int height, platform::Ink ink,
                                                      Align align) {
  const std::u32string chars = utf8::chars(text);
  const int room_width = rect.right - rect.left, room_height = rect.bottom - rect.top;
  for (int size = height; size >= 6; --size) {
    auto font = platform::create_font("Arial", 700, size);
    if (!font)
      return std::unexpected(with_os_error("Не удалось загрузить шрифт оформления", font.error()));
    // One line is as wide as the glyphs' advances and as high as the font's line.
    int width = 0;
    for (char32_t c : chars) {
      auto glyph = (*font)->glyph(c);
      if (!glyph) {
        return std::unexpected(
            with_os_error("Не удалось загрузить шрифт оформления", glyph.error()));
      }
      width += glyph->advance;
    }
    const int line = (*font)->ascent() + (*font)->descent();
    if (width > room_width || line > room_height) continue;
    int x = rect.left;
    if (align == Align::center) x = rect.left + (room_width - width) / 2;
    if (align == Align::right) x = rect.right - width;
    // Text is positioned by its baseline, so the ascent is added to this top when drawing. A 30
    // pixel line in a 40 pixel room starts 5 pixels down.
    const int top = rect.top + (room_height - line) / 2;
    // Like the system's own text drawing here, a failed draw leaves the text out.
    (void)canvas.draw_text(**font, x, top + (*font)->ascent(), chars, ink);
    return {};
  }
  return std::unexpected(std::string(kNoRoom));
}

// Samples the nearest source pixel for each target pixel. Validation comes first because it yields
// the packed rows that the loops index without further checks.
std::expected<void, std::string> place_label_picture(Canvas& canvas, const Artwork& picture,
                                                     Rect rect) {
  auto rows = validate_label_picture(picture);
  if (!rows) return std::unexpected(rows.error());
  const long long rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  if (rw <= 0 || rh <= 0) return std::unexpected("Картинка не помещается на этикетке.");
  // Rows are padded to whole bytes: 10 pixels take 2.
  const std::size_t stride = (picture.width + 7) / 8;
  const auto bits = canvas.pixels();
  // Only the loops are clipped to the canvas. Sampling still measures from the full rectangle, so
  // an overhanging picture is cut off, not squeezed.
  const int x0 = std::max(rect.left, 0), x1 = std::min(rect.right, canvas.width());
  const int y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, canvas.height());
  for (int y = y0; y < y1; ++y) {
    // Stays below the picture's height, as y - rect.top is less than rh: for 100 rows shown on 40,
    // target row 39 reads row 97.
    const std::size_t sy =
        static_cast<std::size_t>((y - rect.top) * static_cast<long long>(picture.height) / rh);
    const std::uint8_t* row = rows->data() + sy * stride;
    for (int x = x0; x < x1; ++x) {
      const std::size_t sx =
          static_cast<std::size_t>((x - rect.left) * static_cast<long long>(picture.width) / rw);
      // The leftmost pixel is the top bit and 1 means black: column 10 is bit 5 of byte 1.
      const bool black = (row[sx / 8] >> (7 - sx % 8)) & 1;
      std::uint8_t* p = &bits[(static_cast<std::size_t>(y) * canvas.width() + x) * 4];
      // White is written too, which makes the picture opaque; the pixel's fourth byte is left
      // alone.
      p[0] = p[1] = p[2] = black ? 0 : 255;
    }
  }
  return {};
}

}  // namespace printing
