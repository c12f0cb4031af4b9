// UTF-8 texts as the zero-terminated UTF-16 that Windows calls take. The characters come from
// the program's one UTF-8 decoder (json/utf8.h).
#pragma once

#include <string>
#include <string_view>

#include "json/utf8.h"

namespace platform {

// UTF-16 with one terminating zero unit; a character above U+FFFF takes a surrogate pair.
inline std::u16string to_wide(std::string_view text) {
  std::u16string wide;
  for (char32_t c : utf8::chars(text)) {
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
