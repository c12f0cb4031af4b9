// Registry values and the running executable's path.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::win32 {

// Creates HKEY_CURRENT_USER\`key` or opens it when it exists, and sets its value `name` (empty:
// the key's default value) to `data` as REG_SZ, replacing earlier data of any type. Failure: the
// system's description of the error code.
std::expected<void, std::string> set_user_string(const std::wstring& key, const std::wstring& name,
                                                 const std::wstring& data);

// The text of the value `name` (null: the key's default value) of `hive`\`key` in the registry
// view `view` (REG_SZ, or REG_EXPAND_SZ expanded); nothing when the key or the value is missing or
// holds no text.
std::optional<std::wstring> read_registry_string(HKEY hive, REGSAM view, const std::wstring& key,
                                                 const wchar_t* name);

// The full path of the running executable, as the system reports it.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace platform::win32
