#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {

// The system's message in the user's language, as Windows programs show it; without the line
// break FormatMessageW ends it with.
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  std::string text = message.empty() ? "Unknown error" : win32::utf8_of_wide(message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform

namespace platform::win32 {

std::string last_error_text() {
  return os_error_text(static_cast<int>(GetLastError()));
}

}  // namespace platform::win32
