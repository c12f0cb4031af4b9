// The calling thread's last Windows error, and HRESULTs, as the program's error text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// `os_error_text` of `GetLastError()`: read it right after the failed call.
std::string last_error_text();

// The system's text of `code` with `subject`, the name of the file or program the failed call
// was about, where the text has a place for one ("%1").
std::string os_error_text_about(int code, std::string_view subject);

// A failed COM call's HRESULT as text: a Windows error wrapped in it reads as that error.
std::string hresult_text(HRESULT result);

}  // namespace platform::win32
