// Shrinking pictures with a triangle filter.
#pragma once

#include <cstdint>

#include "artwork/decode.h"

namespace artwork {

// The picture at the new size, resampled by rows and then by columns with a triangle filter of
// one source pixel's radius, widened by the reduction ratio so that every source pixel counts.
// Colours are weighted by alpha, so transparent pixels lend no colour to their neighbours.
RgbaImage shrink(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace artwork
