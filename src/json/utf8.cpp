#include "json/utf8.h"

namespace utf8 {

namespace {

struct Lead {
  std::size_t size;  // 0: not the first byte of a sequence
  char32_t bits;
  char32_t least;  // smaller characters written this long are overlong
};

Lead lead(unsigned char first) {
  if (first < 0x80) return {1, first, 0};
  if (first >= 0xC2 && first <= 0xDF) return {2, first & 0x1Fu, 0x80};
  if (first >= 0xE0 && first <= 0xEF) return {3, first & 0x0Fu, 0x800};
  if (first >= 0xF0 && first <= 0xF4) return {4, first & 0x07u, 0x10000};
  return {0, 0, 0};
}

// Decodes the character at `at` and moves past it; a malformed sequence gives U+FFFD and moves
// one byte.
char32_t next(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const Lead first = lead(byte(at));
  bool ok = first.size != 0 && at + first.size <= text.size();
  char32_t code = first.bits;
  for (std::size_t i = 1; ok && i < first.size; ++i) {
    ok = (byte(at + i) & 0xC0) == 0x80;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  ok = ok && code >= first.least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  at += ok ? first.size : 1;
  return ok ? code : 0xFFFD;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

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

std::string_view trim(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool any = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (is_white_space(next(text, at))) continue;
    if (!any) begin = start, any = true;
    end = at;
  }
  return any ? text.substr(begin, end - begin) : std::string_view();
}

std::string remove_white_space(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (!is_white_space(next(text, at))) kept.append(text.substr(start, at - start));
  }
  return kept;
}

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace utf8
