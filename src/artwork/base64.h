// Strict Base64: standard alphabet, always padded, only the canonical form is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Refuses anything but the text `encode` would write: a character outside the alphabet
// (white space included), missing padding, or non-zero bits after the last byte.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace base64
