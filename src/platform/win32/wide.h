// UTF-8 and UTF-16 text, as the program's texts and the Windows API hold them.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring wide_of(std::string_view utf8);
std::string utf8_of_wide(std::wstring_view wide);

}  // namespace platform::win32
