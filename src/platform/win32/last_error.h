// The calling thread's last Windows error as the program's error text.
#pragma once

#include <string>

namespace platform::win32 {

// `os_error_text` of `GetLastError()`: read it right after the failed call.
std::string last_error_text();

}  // namespace platform::win32
