#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Said for a code the system has no text for, and in place of an insert whose subject is unknown.
constexpr char kUnknownError[] = "Неизвестная ошибка.";
constexpr char kUnknownSubject[] = "«…»";

// The system's message in the user's language, as Windows programs show it, without the line
// break FormatMessageW ends it with; empty when the system has none. Its inserts ("%1", "%2"…,
// which name what the failed call was about) are left as they are.
std::wstring system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return message;
}

// Each insert "%N" (with its "!format!" when it has one) replaced by `subject`.
std::wstring with_subject(std::wstring message, const std::wstring& subject) {
  for (std::size_t at = message.find(L'%'); at != std::wstring::npos; at = message.find(L'%', at)) {
    std::size_t end = at + 1;
    if (end == message.size() || message[end] < L'1' || message[end] > L'9') {
      ++at;  // an escape such as "%%" or "%n", not an insert
      continue;
    }
    while (end < message.size() && message[end] >= L'0' && message[end] <= L'9') ++end;
    if (end < message.size() && message[end] == L'!') {
      const std::size_t closing = message.find(L'!', end + 1);
      if (closing != std::wstring::npos) end = closing + 1;
    }
    message.replace(at, end - at, subject);
    at += subject.size();
  }
  return message;
}

std::string error_text(int code, std::string_view subject) {
  // Code 0 comes from a call that failed without saying why; the system's text for it would
  // read "The operation completed successfully".
  if (code == 0) return "Система не сообщила причину. (os error 0)";
  const std::wstring message = system_message(static_cast<DWORD>(code));
  const std::string text =
      message.empty() ? kUnknownError
                      : win32::utf8_of_wide(with_subject(message, win32::wide_of(subject)));
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string os_error_text(int code) {
  return error_text(code, kUnknownSubject);
}

}  // namespace platform

namespace platform::win32 {

std::string last_error_text() {
  return os_error_text(static_cast<int>(GetLastError()));
}

std::string os_error_text_about(int code, std::string_view subject) {
  return error_text(code, subject);
}

std::string hresult_text(HRESULT result) {
  return os_error_text(HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                  : static_cast<int>(result));
}

}  // namespace platform::win32
