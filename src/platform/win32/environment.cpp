/*
 * Reads an environment variable in two calls, the first for its size.
 */
#include "platform/win32/environment.h"

#include <windows.h>

namespace platform::win32 {

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(name, value.data(), size);
  // For "abc" the first call gives 4, the second 3; a value that grew in between counts as unset.
  if (size == 0 || size >= value.size()) return std::nullopt;
  value.resize(size);
  return value;
}

}  // namespace platform::win32
