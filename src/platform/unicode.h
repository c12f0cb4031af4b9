// UTF-8 texts as characters and as the zero-terminated UTF-16 that Windows calls take.
// Header-only so that every module can use it without linking a platform library.
// (The control-character test of texts is utf8::has_control_char, json/utf8.h.)
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The characters of a UTF-8 text; a byte that does not start a valid sequence becomes U+FFFD.
inline std::u32string utf8_chars(std::string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    // Sequence length and the smallest character it may carry (shorter forms are overlong).
    std::size_t length = 1;
    char32_t c = lead, least = 0;
    if (lead >= 0xC2 && lead < 0xE0) length = 2, c = lead & 0x1F, least = 0x80;
    if (lead >= 0xE0 && lead < 0xF0) length = 3, c = lead & 0x0F, least = 0x800;
    if (lead >= 0xF0 && lead < 0xF5) length = 4, c = lead & 0x07, least = 0x10000;
    bool ok = lead < 0x80 || length > 1;
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = i + k < text.size() && (byte(i + k) & 0xC0) == 0x80;
      if (ok) c = (c << 6) | (byte(i + k) & 0x3F);
    }
    ok = ok && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    chars.push_back(ok ? c : U'\uFFFD');
    i += ok ? length : 1;
  }
  return chars;
}

// The characters as UTF-8.
inline std::string to_utf8(std::u32string_view chars) {
  std::string text;
  for (char32_t c : chars) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      continue;
    }
    const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    text.push_back(static_cast<char>(kLead[extra] | (c >> (6 * extra))));
    for (int k = extra - 1; k >= 0; --k)
      text.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  }
  return text;
}

// UTF-16 with one terminating zero unit; a character above U+FFFF takes a surrogate pair.
inline std::u16string to_wide(std::string_view text) {
  std::u16string wide;
  for (char32_t c : utf8_chars(text)) {
    if (c > 0xFFFF) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(c));
    }
  }
  wide.push_back(u'\0');
  return wide;
}

}  // namespace platform
