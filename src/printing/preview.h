// The label preview of the main window: the label as the printer gets it, not turned, as a
// PNG data URL.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "state/print_request.h"
#include "state/settings.h"

namespace printing {

// "data:image/png;base64,..." of the label the request's kind would print with these profiles.
std::expected<std::string, std::string> render_preview(const state::PrintProfiles& profiles,
                                                       const state::PrintRequest& request);

// An 8-bit greyscale PNG of `width` × `height` samples (rows from the top), holding only the
// chunks IHDR, IDAT and IEND; compressed with the fast setting.
std::expected<std::string, std::string> encode_grey_png(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> samples);

}  // namespace printing
