// Picture decoders under fixed limits, all giving 8-bit red, green, blue and alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace artwork {

inline constexpr std::uint32_t kMaxDecodedSide = 4096;
// The decoded pixels and the decoder's own working memory together.
inline constexpr std::size_t kDecodeBudget = 128u << 20;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

enum class PictureFormat { png, jpeg, webp };

// From the file's first bytes; none for any other file.
std::optional<PictureFormat> detect_format(std::span<const std::uint8_t> file);

// The picture as stored (no orientation or colour profile applied; of an animation, its first
// frame), or none when it is over a limit, damaged, truncated, would take a decoder far beyond
// its size, or is of a variant the decoder does not handle. The limits are checked before the
// pixels are allocated.
std::optional<RgbaImage> decode_picture(PictureFormat format, std::span<const std::uint8_t> file);

}  // namespace artwork
