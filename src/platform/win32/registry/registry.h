// The current user's registry values and the running executable's path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform::win32 {

// Creates HKEY_CURRENT_USER\`key` or opens it when it exists, and sets its value `name` (empty:
// the key's default value) to `data` as REG_SZ, replacing earlier data of any type. Failure: the
// system's description of the error code.
std::expected<void, std::string> set_user_string(const std::wstring& key, const std::wstring& name,
                                                 const std::wstring& data);

// The full path of the running executable, as the system reports it.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace platform::win32
