/*
 * Writes and reads registry strings, each call opening its key and closing it again, and finds the
 * running executable's path. A failed write comes back as the system's error text, while a read
 * gives the same empty result for a missing key, a missing value and one that is not text.
 */
#include "platform/win32/registry/registry.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/last_error.h"

namespace platform::win32 {

std::expected<void, std::string> set_user_string(const std::wstring& key, const std::wstring& name,
                                                 const std::wstring& data) {
  HKEY opened = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(os_error_text(static_cast<int>(status)));
  // The terminating NUL is counted in the data's length.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(opened, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  // Closed before the status is looked at, so a failed write releases the key too.
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::unexpected(os_error_text(static_cast<int>(status)));
  return {};
}

std::optional<std::wstring> read_registry_string(HKEY hive, REGSAM view, const std::wstring& key,
                                                 const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Without RRF_NOEXPAND a REG_EXPAND_SZ value is read as REG_SZ, expanded. The value may grow
  // between calls: a few tries with the size the last one asked for.
  std::optional<std::wstring> text;
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    auto size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    LSTATUS status =
        RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // The size is in bytes: 1000 make 501 characters, and the extra one also covers an odd byte
      // count.
      buffer.resize(size / sizeof(wchar_t) + 1);
      continue;
    }
    if (status == ERROR_SUCCESS) {
      // The buffer is often longer than the text, which ends at its first NUL.
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      text = std::move(buffer);
    }
    break;
  }
  RegCloseKey(opened);
  return text;
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return std::unexpected(last_error_text());
    // A path that fits is reported without its NUL, so below the buffer's size; a cut-off one
    // reports the full size, and 260 characters become 520.
    if (size < path.size()) {
      path.resize(size);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);  // cut off: a longer buffer
  }
}

}  // namespace platform::win32
