// Environment variables as the system keeps them (UTF-16).
#pragma once

#include <optional>
#include <string>

namespace platform::win32 {

// The variable's value; nothing when it is not set or empty.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace platform::win32
