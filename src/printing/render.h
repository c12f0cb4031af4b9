// Label rendering: a print request with its profile into a black-and-white bitmap at the
// printer's resolution. Reads no shared state; may run on several threads at once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "printing/canvas.h"
#include "state/print_profile.h"
#include "state/print_request.h"

namespace printing {

// `for_print` turns the label by 180 degrees (printed labels always are, previews never).
std::expected<LabelBitmap, std::string> render_label(const state::PrintProfile& profile,
                                                     const state::PrintRequest& request,
                                                     bool for_print);

// The text printed in large type.
std::string label_number_text(const state::PrintProfile& profile,
                              const state::PrintRequest& request);

// Fits the number into the rectangle as large as it goes, centred, and underlines it.
std::expected<void, std::string> draw_label_number(Canvas& canvas, std::string_view text, Rect rect,
                                                   const state::PrintProfile& profile);

// The black box of the characters drawn one after another in the font: left and right from
// the pen's start, top and bottom from the baseline (y downward).
std::expected<Rect, std::string> measure_number(platform::Font& font, std::u32string_view text);

}  // namespace printing
