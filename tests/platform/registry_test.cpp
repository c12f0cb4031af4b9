// The registry entries as the browsers and Windows' logon read them back.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/native_hosts.h"

namespace {

// The REG_SZ value `name` (empty: the default value) of HKEY_CURRENT_USER\`key`.
std::wstring user_string(const std::wstring& key, const std::wstring& name) {
  // Read in two calls: the first, without a buffer, gives the type and the size in bytes, and the
  // second fills a string of that size.
  DWORD type = 0;
  DWORD bytes = 0;
  const wchar_t* value = name.empty() ? nullptr : name.c_str();
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY, &type, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    // A marker instead of a failure here, so the caller's comparison shows which value was absent.
    return L"<missing>";
  }
  std::wstring data(bytes / sizeof(wchar_t), L'\0');
  RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY, &type, data.data(), &bytes);
  // Both calls accept any type, so a value stored with the wrong one is reported here and not
  // taken for a missing one.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Sizes are in bytes and include the NUL: "ab" takes 6 bytes, hence 3 characters, and 2 once the
  // NUL is dropped.
  data.resize(bytes / sizeof(wchar_t));
  EXPECT_EQ(data.back(), L'\0') << "the NUL is counted in the data";
  data.pop_back();
  return data;
}

// A null module means the running program; the call returns the length without the NUL, which
// becomes the string's length.
std::filesystem::path this_executable() {
  wchar_t path[MAX_PATH];
  return std::filesystem::path(std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

TEST(Registry, AutostartRunValueQuotesTheRunningExecutable) {
  const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Plants a number under the same name first, so the test proves that both data and type are
  // replaced.
  RegSetKeyValueW(HKEY_CURRENT_USER, run.c_str(), L"Kavitel", REG_DWORD, "\1\0\0\0", 4);
  ASSERT_TRUE(platform::system_autostart()->set_autostart().has_value());
  EXPECT_EQ(user_string(run, L"Kavitel"), L"\"" + this_executable().native() + L"\" --background")
      << "replaces earlier data of any type";
}

TEST(Registry, NativeHostKeysOfTheFourBrowsersNameTheManifest) {
  auto registrar = platform::system_native_host_registrar();
  EXPECT_EQ(registrar->executable_path().value(), this_executable());
  const std::wstring folder = L"C:\\Пользователи\\Иван\\Kavitel";
  // The second manifest path holds half a surrogate pair, which is not valid UTF-16; it is
  // expected back with U+FFFD in its place.
  const struct {
    std::wstring manifest;
    std::wstring stored;
  } cases[] = {
      {folder + L"\\native-host.json", folder + L"\\native-host.json"},
      {folder + L"\xD800\\native-host.json", folder + L"\xFFFD\\native-host.json"},
  };
  for (const auto& [manifest, stored] : cases) {
    for (auto browser : platform::kHostBrowsers) {
      ASSERT_TRUE(registrar->register_host(browser, "kavitel.desktop", manifest, "{}").has_value());
    }
    // Read back before the next case, which overwrites the same four keys. The empty name asks for
    // each key's default value.
    for (const wchar_t* key :
         {L"Google\\Chrome", L"Microsoft\\Edge", L"Yandex\\YandexBrowser", L"Chromium"}) {
      EXPECT_EQ(
          user_string(
              std::wstring(L"Software\\") + key + L"\\NativeMessagingHosts\\kavitel.desktop", L""),
          stored)
          << platform::utf8_of(key);
    }
  }
}

}  // namespace
