// The registry and the running executable, as the Windows facilities of this folder use them.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// Creates or opens HKEY_CURRENT_USER\`key` and sets its value `name` (L"" for the default value)
// to `text` as REG_SZ, whatever type an earlier value of that name had. Failure: the system's
// description.
std::expected<void, std::string> write_user_string(const std::wstring& key, const wchar_t* name,
                                                   std::wstring_view text);

// The text of the value `name` of `hive`\`key` (REG_SZ, or REG_EXPAND_SZ expanded), read with
// the registry view `view` (0, KEY_WOW64_64KEY or KEY_WOW64_32KEY); nothing when the key or the
// value is missing or holds no text.
std::optional<std::wstring> read_string(HKEY hive, REGSAM view, const std::wstring& key,
                                        const wchar_t* name);

// The full path of the running executable. Failure: the system's description.
std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace platform::win32
