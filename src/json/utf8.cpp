/*
 * Decodes, checks and rewrites UTF-8 text one character at a time. `decode` holds the rules for a
 * well-formed sequence; `next` wraps it to move a byte offset forward, and the scanning functions
 * loop over `next` until the offset reaches the end. A malformed byte counts as one U+FFFD and
 * moves the offset by one, so these loops end on arbitrary bytes. `is_valid` calls `decode`
 * directly, because a U+FFFD from `next` may also be a genuine character in the text.
 */
#include "json/utf8.h"

#include <cstdint>
#include <cstring>

namespace utf8 {

namespace {

struct Lead {
  std::size_t size;  // 0: not the first byte of a sequence
  char32_t bits;
  char32_t least;  // smaller characters written this long are overlong
};

// 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass 0x10FFFF, so they get
// size 0 like continuation bytes. 0xE2 gives size 3, bits 2, least 0x800.
Lead lead(unsigned char first) {
  if (first < 0x80) return {1, first, 0};
  if (first >= 0xC2 && first <= 0xDF) return {2, first & 0x1Fu, 0x80};
  if (first >= 0xE0 && first <= 0xEF) return {3, first & 0x0Fu, 0x800};
  if (first >= 0xF0 && first <= 0xF4) return {4, first & 0x07u, 0x10000};
  return {0, 0, 0};
}

// Needs at least eight bytes. The mask tests the top bit of each byte, so byte order does not
// matter, and `memcpy` allows an unaligned start.
bool all_ascii(std::string_view eight) {
  std::uint64_t word;
  std::memcpy(&word, eight.data(), sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// A sequence that `next` reads, and whether it is well formed.
struct Decoded {
  char32_t code;
  std::size_t size;
  bool ok;
};

// `at` must be inside the text. E2 82 AC starts with 2, becomes 0x82, then 0x20AC. A cut-off E2 82
// gives two U+FFFD, one per byte.
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const Lead first = lead(byte(at));
  // The length test must precede the loop, which reads the following bytes unchecked.
  bool ok = first.size != 0 && at + first.size <= text.size();
  char32_t code = first.bits;
  for (std::size_t i = 1; ok && i < first.size; ++i) {
    ok = (byte(at + i) & 0xC0) == 0x80;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms such as E0 80 80 and surrogates such as ED A0 80, whose bytes are
  // shaped correctly.
  ok = ok && code >= first.least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  if (!ok) return {0xFFFD, 1, false};
  return {code, first.size, true};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // `extra` counts continuation bytes. 0x20AC has two: E2 takes the top bits, then 82 and AC take
  // six each.
  const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  out.push_back(static_cast<char>(kLead[extra] | (c >> (6 * extra))));
  for (int k = extra - 1; k >= 0; --k) {
    out.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  }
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

// A lone byte 0x85 decodes to U+FFFD and is not a control character; C2 85 is.
bool has_control_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next(text, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Empty text is blank; malformed bytes are not.
bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_white_space(next(text, at))) return false;
  }
  return true;
}

// `end` moves past each character kept, so inner spaces stay: " a b " gives 1 to 4. The result
// views the caller's text.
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
    // Copies the original bytes, so malformed ones survive unchanged.
    if (!is_white_space(next(text, at))) kept.append(text.substr(start, at - start));
  }
  return kept;
}

char32_t next(std::string_view text, std::size_t& at) {
  const Decoded decoded = decode(text, at);
  at += decoded.size;
  return decoded.code;
}

std::u32string chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) out.push_back(next(text, at));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

// Each malformed byte grows to the three bytes of U+FFFD.
std::string repaired(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) append(out, next(bytes, at));
  return out;
}

bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Plain ASCII, eight bytes at a time: most of a data file (its pictures' Base64 above all).
    if (at + 8 <= bytes.size() && all_ascii(bytes.substr(at, 8))) {
      at += 8;
      continue;
    }
    // Steps singly through a mixed block, then the eight-byte test is tried again.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Decoded decoded = decode(bytes, at);
    if (!decoded.ok) return false;
    at += decoded.size;
  }
  return true;
}

}  // namespace utf8
