// The browser look-up and the shell's folders and links, on the real system (under wine in a
// prefix of its own). Every registry value and variable a test sets is put back as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/browsers.h"
#include "platform/files.h"
#include "platform/launcher.h"
#include "platform/win32/wide.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

struct Stored {
  DWORD type = 0;
  std::wstring text;  // without the terminating NUL
  DWORD bytes = 0;    // the data's length as stored
};

// A value of HKEY_CURRENT_USER exactly as stored, or nothing.
std::optional<Stored> stored_value(const std::wstring& key, const wchar_t* name) {
  Stored stored;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &stored.type,
                   nullptr, &stored.bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring buffer(stored.bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                   buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  stored.text = buffer;
  return stored;
}

void set_value(const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, type, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Puts a value of HKEY_CURRENT_USER back as it was when the test began.
class KeptValue {
 public:
  KeptValue(std::wstring key, const wchar_t* name)
      : key_(std::move(key)), name_(name), before_(stored_value(key_, name_)) {}
  ~KeptValue() {
    if (before_) {
      set_value(key_, name_, before_->type, before_->text);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_);
    }
  }
  KeptValue(const KeptValue&) = delete;
  KeptValue& operator=(const KeptValue&) = delete;

 private:
  std::wstring key_;
  const wchar_t* name_;
  std::optional<Stored> before_;
};

// Sets an environment variable for the test's length.
class KeptVariable {
 public:
  KeptVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length > 0 && length < 32768) before_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~KeptVariable() { SetEnvironmentVariableW(name_, before_ ? before_->c_str() : nullptr); }
  KeptVariable(const KeptVariable&) = delete;
  KeptVariable& operator=(const KeptVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> before_;
};

const std::wstring kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

TEST(Win32Browsers, FindsBrowsersThroughAppPathsAndProgramFolders) {
  kvtest::TempDir dir;
  const fs::path installed = dir.path() / path_from_utf8("Браузеры с пробелом/chrome.exe");
  kvtest::write_file(installed, "MZ");
  fs::create_directories(dir.path() / "folder.exe");
  // Program folders: a per-user Edge; a Yandex whose App Paths entry leads to a folder.
  const fs::path local = dir.path() / path_from_utf8("Локальные");
  kvtest::write_file(local / "Microsoft/Edge/Application/msedge.exe", "MZ");
  KeptVariable local_app_data(L"LOCALAPPDATA", local.wstring());
  KeptVariable program_files(L"ProgramFiles", (dir.path() / "none").wstring());
  KeptVariable program_files_x86(L"ProgramFiles(x86)", (dir.path() / "none").wstring());

  KeptValue chrome(kAppPaths + L"chrome.exe", L"");
  KeptValue edge(kAppPaths + L"msedge.exe", L"");
  KeptValue yandex(kAppPaths + L"browser.exe", L"");
  set_value(kAppPaths + L"chrome.exe", L"", REG_SZ, L"\"" + installed.wstring() + L"\"");
  set_value(kAppPaths + L"msedge.exe", L"", REG_SZ, (dir.path() / "gone/msedge.exe").wstring());
  set_value(kAppPaths + L"browser.exe", L"", REG_SZ, (dir.path() / "folder.exe").wstring());

  auto browsers = platform::system_browsers();
  EXPECT_EQ(browsers->find_executable("chrome"), installed);
  EXPECT_EQ(browsers->find_executable("edge"), local / "Microsoft/Edge/Application/msedge.exe");
  EXPECT_EQ(browsers->find_executable("yandex"), std::nullopt);
  EXPECT_EQ(browsers->find_executable("firefox"), std::nullopt);
}

TEST(Win32Browsers, ReadsTheHttpsProgId) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice";
  KeptValue kept(key, L"ProgId");
  set_value(key, L"ProgId", REG_SZ, L"MSEdgeHTM");
  EXPECT_EQ(platform::system_browsers()->https_handler(), "MSEdgeHTM");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"ProgId");
  EXPECT_EQ(platform::system_browsers()->https_handler(), "");
}

TEST(Win32Launcher, OpensOnlyFoldersAndWebAddresses) {
  kvtest::TempDir dir;
  auto launcher = platform::system_launcher();
  auto missing = launcher->open_folder(dir.path() / path_from_utf8("нет"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(")")) << missing.error();
  // A program's path or a file address never reaches the shell, which would run or open it.
  wchar_t self[MAX_PATH];
  const std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  for (std::string address :
       {platform::win32::utf8_of_wide(program), std::string("file:///C:/windows/notepad.exe"),
        std::string("https:"), std::string("")}) {
    SCOPED_TRACE(address);
    auto opened = launcher->open_link(address);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().ends_with("(os error 87)")) << opened.error();
  }
}

}  // namespace
