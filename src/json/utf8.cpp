#include "json/utf8.h"

namespace utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `at` and moves past it; a malformed sequence yields U+FFFD and
// moves one byte.
char32_t next(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t size = 1;
  char32_t code = first;
  char32_t min = 0;
  if (first >= 0xF0 && first <= 0xF4) {
    size = 4, code = first & 0x07, min = 0x10000;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3, code = first & 0x0F, min = 0x800;
  } else if (first >= 0xC2 && first <= 0xDF) {
    size = 2, code = first & 0x1F, min = 0x80;
  } else if (first >= 0x80) {
    ++at;
    return kReplacement;
  }
  if (at + size > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += size;
  return code;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    // A genuine U+FFFD takes three bytes; a malformed byte only one.
    if (next(text, at) == kReplacement && at - before == 1) return false;
  }
  return true;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); next(text, at)) ++count;
  return count;
}

bool has_control_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next(text, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_white_space(next(text, at))) return false;
  }
  return true;
}

}  // namespace utf8
