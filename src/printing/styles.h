// Label decorations: the marketplace's name in a corner, a black band, a frame, a ticket band,
// or the operator's picture.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "artwork/artwork.h"
#include "printing/canvas.h"
#include "state/print_profile.h"
#include "state/print_request.h"

namespace printing {

enum class Align { left, center, right };

// Draws the profile's style into the content rectangle and gives the rectangle left for the
// code and the number (only its top moves).
std::expected<Rect, std::string> draw_label_decoration(Canvas& canvas,
                                                       const state::PrintProfile& profile,
                                                       const state::PrintRequest& request,
                                                       Rect content);

// Bold Arial text on one line, vertically centred, at the largest height from `height` down to
// 6 pixels at which it fits the rectangle.
std::expected<void, std::string> draw_decoration_text(Canvas& canvas, std::string_view text,
                                                      Rect rect, int height, platform::Ink ink,
                                                      Align align);

// Stretches the picture over the rectangle (proportions as the rectangle gives them), opaque.
std::expected<void, std::string> place_label_picture(Canvas& canvas, const Artwork& picture,
                                                     Rect rect);

}  // namespace printing
