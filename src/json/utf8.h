// UTF-8 text helpers. Invalid sequences never crash them: each bad byte counts as one
// character U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid(std::string_view bytes);

// The number of characters (Unicode scalar values).
std::size_t length(std::string_view text);

// U+0000 to U+001F or U+007F to U+009F.
bool has_control_char(std::string_view text);

// Empty or only Unicode White_Space characters.
bool is_blank(std::string_view text);

// The text without Unicode White_Space characters at either end.
std::string_view trim(std::string_view text);

// The text without any Unicode White_Space character.
std::string remove_white_space(std::string_view text);

}  // namespace utf8
