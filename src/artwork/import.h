// Picture import: a PNG, JPEG or WebP file chosen by the operator becomes a black-and-white
// label picture of at most 512 × 512 pixels. Reads no shared state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "artwork/artwork.h"

// `data` is the whole file in Base64 (padded, nothing else); `name` the file's name as chosen.
std::expected<Artwork, std::string> convert_artwork(std::string_view data, std::string_view name);
