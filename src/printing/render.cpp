/*
 * Turns a profile and a print request into a black-and-white label. render_label validates both,
 * draws the decoration and receives the rectangle left for content; a barcode or QR code then cuts
 * its share off that rectangle, and the number fills the rest. The order is fixed, since each step
 * narrows the space the next one uses. Lengths arrive in millimetres and become whole pixels
 * through Units. A code or number that does not fit ends the render with a sentence for the
 * operator.
 */
#include "printing/render.h"

#include <algorithm>
#include <cstdint>

#include "json/utf8.h"
#include "printing/code128.h"
#include "printing/qr.h"
#include "printing/styles.h"
#include "state/validation.h"

namespace printing {
namespace {

// Checked before the canvas is created; at four bytes a pixel it holds the canvas to about 80 MB.
constexpr std::int64_t kMaxPixels = 20'000'000;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty text does not count as digits, so a bare "ВП-" is not a flow label.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Ozon flow labels ("ВП-12", "ПП-3") always print whole on the contrast band.
bool is_flow_label(const state::PrintRequest& request) {
  if (state::profile_kind(request) != state::ProfileKind::ozon) return false;
  for (std::string_view prefix : {"ВП-", "ПП-"}) {
    std::string_view value = request.value;
    if (value.starts_with(prefix) && all_digits(value.substr(prefix.size()))) return true;
  }
  return false;
}

// Everything placed on the label shares these.
struct Layout {
  int width;  // canvas
  int height;
  int margin;
  int ox;  // offsets
  int oy;
};

// Puts the symbol at the left or right edge of rect, centred in height, then takes its width and
// one margin off rect so that the number stays clear of it.
std::expected<void, std::string> place_qr(Canvas& canvas, const Layout& layout,
                                          state::CodeMode mode, std::string_view code, Rect& rect) {
  auto symbol = encode_qr(code);
  if (!symbol) return std::unexpected(symbol.error());
  const int across = static_cast<int>(layout.width * 0.43);
  // The 8 extra modules are a quiet zone of 4 on each side, and a module is a whole number of
  // pixels. A symbol of 25 modules with 200 pixels available gets 200 / 33 = 6 pixels a module and
  // covers 198.
  const int q = std::min(across, rect.bottom - rect.top) / (symbol->size + 8);
  if (q < 1) return std::unexpected("QR-код не помещается на этикетке.");
  const int s = (symbol->size + 8) * q;
  const int x0 = mode == state::CodeMode::qr_left ? rect.left : rect.right - s;
  const int y0 = rect.top + (rect.bottom - rect.top - s) / 2;
  for (int r = 0; r < symbol->size; ++r) {
    for (int c = 0; c < symbol->size; ++c) {
      if (symbol->at(r, c)) fill_black_rect(canvas, x0 + (c + 4) * q, y0 + (r + 4) * q, q, q);
    }
  }
  if (mode == state::CodeMode::qr_left) {
    rect.left = x0 + s + layout.margin;
  } else {
    rect.right = x0 - layout.margin;
  }
  return {};
}

// Draws the bars along the lower margin, centred on the label's whole width rather than on rect,
// and raises rect's bottom above them.
std::expected<void, std::string> place_barcode(Canvas& canvas, const Layout& layout,
                                               std::string_view code, Rect& rect) {
  // Caught before encoding because the encoder would only answer "Character", which does not tell
  // the operator what to choose instead.
  if (std::any_of(code.begin(), code.end(), [](char c) { return (c & 0x80) != 0; })) {
    return std::unexpected(
        "Для штрихкода нужны латинские буквы и цифры. Для другого текста выберите QR.");
  }
  auto modules = encode_code128(code, code128_set_b_count(code));
  if (!modules) return std::unexpected("Не удалось построить штрихкод: " + modules.error());
  const int n = static_cast<int>(modules->size());
  // The 20 extra modules keep ten blank ones on each side. A label 464 pixels wide with margins of
  // 16 and 123 modules gets 432 / 143 = 3 pixels a module.
  const int b = (layout.width - 2 * layout.margin) / (n + 20);
  if (b < 1) return std::unexpected("Штрихкод не помещается. Увеличьте ширину или выберите QR.");
  const int h = round_clamped<int>(layout.height * 0.2);
  const int y = layout.height - layout.margin + layout.oy - h;
  const int x = layout.ox + (layout.width - n * b) / 2;
  // Neighbouring bar modules are filled as one bar; the pixels are the same.
  for (int i = 0; i < n;) {
    int end = i;
    while (end < n && (*modules)[end]) ++end;
    if (end > i) fill_black_rect(canvas, x + i * b, y, (end - i) * b, h);
    // end is at a space or past the last module, so stepping over it skips no bar.
    i = end + 1;
  }
  rect.bottom = y - layout.margin;
  return {};
}

std::expected<void, std::string> draw_number_at(Canvas& canvas, const std::u32string& chars,
                                                Rect area, std::string_view face, int weight,
                                                int height) {
  auto font = platform::create_font(face, weight, height);
  if (!font)
    return std::unexpected(with_os_error("Не удалось загрузить шрифт номера", font.error()));
  auto box = measure_number(**font, chars);
  if (!box) return std::unexpected(box.error());
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  // The ink is centred, not the advance widths; taking off box->left turns the ink's place into
  // the pen's start. With the area at 16, 432 wide, and ink from 3 to 303, x is 16 + 66 − 3 = 79.
  const int x = area.left + (aw - (box->right - box->left)) / 2 - box->left;
  const int y = area.top + (ah - (box->bottom - box->top)) / 2 - box->top;
  auto drawn = canvas.draw_text(**font, x, y, chars, platform::Ink::black);
  if (!drawn) return std::unexpected(with_os_error("Не удалось нарисовать номер", drawn.error()));
  return {};
}

// A line as wide as the ink in the number area, `gap` pixels below its lowest dark row.
void underline(Canvas& canvas, Rect area, int gap, int thickness) {
  const auto bits = canvas.pixels();
  // Offsets can push the area over the canvas edge, and the pixels below are read by index, so the
  // scan is clipped first.
  const int x0 = std::max(area.left, 0), x1 = std::min(area.right, canvas.width());
  const int y0 = std::max(area.top, 0), y1 = std::min(area.bottom, canvas.height());
  // The limits start reversed so that the first dark pixel sets them; ymax still at -1 means no
  // ink, and then no line is drawn.
  int xmin = x1, xmax = -1, ymax = -1;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = &bits[static_cast<std::size_t>(y) * canvas.width() * 4];
    for (int x = x0; x < x1; ++x) {
      if (row[x * 4] >= 128) continue;
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymax = y;
    }
  }
  // With the lowest ink in row 100 and a gap of 6, rows 101 to 106 stay free and the line starts
  // at 107.
  if (ymax >= 0) fill_black_rect(canvas, xmin, ymax + gap + 1, xmax - xmin + 1, thickness);
}

}  // namespace

// A shelf label swaps a known prefix for the profile's own; any other label drops a numeric ending
// unless the profile asks for the full number.
std::string label_number_text(const state::PrintProfile& profile,
                              const state::PrintRequest& request) {
  const std::string_view value = request.value;
  if (state::profile_kind(request) == state::ProfileKind::ozon_shelf) {
    std::string_view rest = value;
    // At most one prefix is removed. A value with neither keeps its whole text behind
    // shelf_prefix.
    if (rest.starts_with("Ozon Полка-")) {
      rest.remove_prefix(std::string_view("Ozon Полка-").size());
    } else if (rest.starts_with("П-")) {
      rest.remove_prefix(std::string_view("П-").size());
    }
    return profile.shelf_prefix + std::string(rest);
  }
  if (profile.full_number) return request.value;
  // Only the last dash counts: "A12-3" gives "A12". "ABC-3" stays whole because no digit stands
  // before the dash, "12-3A" because its ending is not all digits.
  const std::size_t dash = value.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == value.size()) return request.value;
  const std::string_view before = value.substr(0, dash);
  if (!all_digits(value.substr(dash + 1)) ||
      std::none_of(before.begin(), before.end(), is_ascii_digit)) {
    return request.value;
  }
  return std::string(before);
}

// Gives the bounds of the ink relative to the pen's start, with the baseline at 0 and y growing
// downwards, hence the negated origin_y. Parts above the baseline have negative y.
std::expected<Rect, std::string> measure_number(platform::Font& font, std::u32string_view text) {
  int pen = 0;
  bool any = false;
  Rect box;
  // One glyph per character, as the text is drawn (a character above U+FFFF is one glyph).
  for (char32_t c : text) {
    auto glyph = font.glyph(c);
    if (!glyph) return std::unexpected(with_os_error("Не удалось измерить номер", glyph.error()));
    // A glyph without ink, such as a space, moves the pen but leaves the box alone; text with no
    // ink at all ends in the error below.
    if (glyph->black_width != 0 && glyph->black_height != 0) {
      const Rect g{pen + glyph->origin_x, -glyph->origin_y,
                   pen + glyph->origin_x + glyph->black_width,
                   -glyph->origin_y + glyph->black_height};
      // The first inked glyph starts the box, since joining it with the default Rect would pull in
      // that one's corner.
      box = any ? Rect{std::min(box.left, g.left), std::min(box.top, g.top),
                       std::max(box.right, g.right), std::max(box.bottom, g.bottom)}
                : g;
      any = true;
    }
    pen += glyph->advance;
  }
  if (!any) return std::unexpected("Введите номер ячейки.");
  return box;
}

// Shrinks rect by the profile's scale, looks for the largest font whose ink fits, draws the number
// centred and underlines it.
std::expected<void, std::string> draw_label_number(Canvas& canvas, std::string_view text, Rect rect,
                                                   const state::PrintProfile& profile) {
  const std::string_view face =
      profile.number_font == state::NumberFont::consolas ? "Consolas" : "Arial";
  const int weight = profile.number_bold ? 700 : 400;
  const Units u(profile.dpi);
  const int thickness = std::max(u.px(0.4), 2);
  const int gap = std::max(u.px(0.8), 2);
  // The share left blank is split between two sides: at scale 80 it is 20, so a rect 400 wide
  // loses 400 × 20 / 200 = 40 on each side and keeps 320.
  const int share = 100 - static_cast<int>(profile.number_scale);
  const int p = (rect.right - rect.left) * share / 200;
  const int xl = rect.left + p, aw = rect.right - rect.left - 2 * p;
  if (aw < 8) return std::unexpected("Недостаточно места для номера.");
  // Room for the line and its gap is set aside before the height is scaled, so the underline still
  // ends within rect.
  const int d = rect.bottom - thickness - gap;
  const int q = (d - rect.top) * share / 200;
  const int yt = rect.top + q, ah = d - rect.top - 2 * q;
  if (ah < 8) return std::unexpected("Недостаточно места для номера.");

  const std::u32string chars = utf8::chars(text);
  // Binary search over font heights, relying on ink growing with height. For an area 100 high it
  // covers 9 to 300 and tries 154 first; best stays 0 if no tried size fits.
  int lo = 9, hi = std::min(3 * ah, 1800), best = 0;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    auto font = platform::create_font(face, weight, mid);
    if (!font)
      return std::unexpected(with_os_error("Не удалось загрузить шрифт номера", font.error()));
    auto box = measure_number(**font, chars);
    if (!box) return std::unexpected(box.error());
    if (box->right - box->left <= aw && box->bottom - box->top <= ah) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (best == 0) return std::unexpected("Номер не помещается. Увеличьте формат.");
  const Rect area{xl, yt, xl + aw, yt + ah};
  // The last size tried need not be the best one, so the font is created again from best.
  auto drawn = draw_number_at(canvas, chars, area, face, weight, best);
  if (!drawn) return drawn;
  // Has to follow the drawing, because the line's place and length are read from the pixels.
  underline(canvas, area, gap, thickness);
  return {};
}

std::expected<LabelBitmap, std::string> render_label(const state::PrintProfile& profile,
                                                     const state::PrintRequest& request,
                                                     bool for_print) {
  // The changes below stay in this copy and do not reach the caller's profile.
  state::PrintProfile copy = profile;
  copy.rotate = for_print;
  if (auto valid = state::validate_print_profile(copy); !valid)
    return std::unexpected(valid.error());
  if (auto valid = state::validate_print_request(request); !valid)
    return std::unexpected(valid.error());
  // Set before the margin and the number text are worked out, as those read the style and
  // full_number.
  if (is_flow_label(request)) {
    copy.full_number = true;
    copy.label_style = state::LabelStyle::contrast;
  }
  const Units u(copy.dpi);
  const int width = u.px(copy.width_mm), height = u.px(copy.height_mm);
  // Widened before multiplying, since the product of two ints could overflow before the
  // comparison.
  if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
    return std::unexpected("Размер изображения слишком большой. Выберите меньшее разрешение.");
  }
  auto canvas = create_label_canvas(width, height);
  if (!canvas) return std::unexpected(canvas.error());

  const bool framed = copy.label_style == state::LabelStyle::custom &&
                      copy.artwork_placement == state::ArtworkPlacement::frame;
  // A frame pushes the content 1 mm further in than its own width, and never below 2 mm: a 3 mm
  // frame gives a 4 mm margin.
  const int margin = framed ? u.px(std::max(copy.artwork_frame_mm + 1.0, 2.0)) : u.px(2.0);
  const Layout layout{width, height, margin, u.px(copy.offset_x_mm), u.px(copy.offset_y_mm)};
  // Both edges move by the same offset, so the content shifts without changing size.
  const Rect content{margin + layout.ox, margin + layout.oy, width - margin + layout.ox,
                     height - margin + layout.oy};
  auto rect = draw_label_decoration(**canvas, copy, request, content);
  if (!rect) return std::unexpected(rect.error());
  const std::string number = label_number_text(copy, request);
  if (!request.code.empty()) {
    // Starts as success, so a code mode that matches neither branch leaves rect whole and the
    // number is still drawn.
    std::expected<void, std::string> placed;
    if (copy.code_mode == state::CodeMode::barcode)
      placed = place_barcode(**canvas, layout, request.code, *rect);
    if (copy.code_mode == state::CodeMode::qr_left || copy.code_mode == state::CodeMode::qr_right) {
      placed = place_qr(**canvas, layout, copy.code_mode, request.code, *rect);
    }
    if (!placed) return std::unexpected(placed.error());
  }
  if (auto drawn = draw_label_number(**canvas, number, *rect, copy); !drawn) {
    return std::unexpected(drawn.error());
  }
  return canvas_to_mono(**canvas, copy.rotate);
}

}  // namespace printing
