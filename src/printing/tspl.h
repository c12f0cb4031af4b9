// TSPL command text for label printers that take raw commands.
#pragma once

#include <cstdint>
#include <string>

#include "printing/canvas.h"
#include "state/print_profile.h"

namespace printing {

// One job's commands: the label size, gap, direction, peel or tear-off, the bitmap at one bit
// a pixel (bit 1 black, the leftmost pixel in the most significant bit) and the copy count.
// Lines end in CR LF.
std::string tspl_job_text(const state::PrintProfile& profile, std::uint32_t copies,
                          const LabelBitmap& bitmap);

}  // namespace printing
