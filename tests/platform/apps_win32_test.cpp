// The Windows registry entries, browser look-up and launcher, on the real system (under wine
// in a prefix of its own). Every registry value a test writes is put back as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/autostart.h"
#include "platform/browsers.h"
#include "platform/files.h"
#include "platform/launcher.h"
#include "platform/native_hosts.h"
#include "platform/win32/registry.h"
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

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// An older install's value, even of another type, gives way to the running program's path.
TEST(Win32Registry, AutostartWritesTheQuotedRunningProgram) {
  KeptValue kept(kRun, L"Kavitel");
  set_value(kRun, L"Kavitel", REG_EXPAND_SZ, L"%ProgramFiles%\\Old\\kavitel.exe");
  auto autostart = platform::system_autostart();
  ASSERT_TRUE(autostart->set_autostart());
  ASSERT_TRUE(autostart->set_autostart());
  const std::wstring want =
      L"\"" + platform::win32::executable_path().value().wstring() + L"\" --background";
  auto stored = stored_value(kRun, L"Kavitel");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->text, want);
  EXPECT_EQ(stored->bytes, (want.size() + 1) * sizeof(wchar_t)) << "one NUL, counted";
}

// Every browser's key names the manifest, a Cyrillic user folder included; a path that is not
// valid UTF-16 is stored with U+FFFD in place of the stray surrogate, as the manifest holds it.
TEST(Win32Registry, NativeHostKeysNameTheManifest) {
  const std::wstring host = L"kavitel.registry.test";
  const std::wstring keys[] = {L"Google\\Chrome", L"Microsoft\\Edge", L"Yandex\\YandexBrowser",
                               L"Chromium"};
  auto registrar = platform::system_native_host_registrar();
  EXPECT_TRUE(registrar->executable_path().value().is_absolute());
  const struct {
    std::wstring given;
    std::wstring stored;
  } paths[] = {
      {L"C:\\Users\\Иван Петров\\AppData\\Local\\Kavitel\\native-host.json",
       L"C:\\Users\\Иван Петров\\AppData\\Local\\Kavitel\\native-host.json"},
      {L"C:\\Users\\x\xD800y\\native-host.json", L"C:\\Users\\x\xFFFDy\\native-host.json"},
  };
  for (const auto& path : paths) {
    for (auto browser : platform::kHostBrowsers) {
      ASSERT_TRUE(registrar->register_host(browser, platform::win32::utf8_of_wide(host),
                                           fs::path(path.given), "{}"));
    }
    for (const auto& browser : keys) {
      SCOPED_TRACE(platform::win32::utf8_of_wide(browser));
      auto stored = stored_value(L"Software\\" + browser + L"\\NativeMessagingHosts\\" + host, L"");
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(stored->text, path.stored);
      EXPECT_EQ(stored->bytes, (path.stored.size() + 1) * sizeof(wchar_t));
    }
  }
  for (const auto& browser : keys) {
    RegDeleteKeyW(HKEY_CURRENT_USER,
                  (L"Software\\" + browser + L"\\NativeMessagingHosts\\" + host).c_str());
  }
}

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

struct Echoed {
  std::vector<std::string> args;
  std::string handles;
};

// What the echoing child wrote into `file`.
Echoed wait_for_echo(const fs::path& file) {
  // Only a hang guard: the child may start late on a loaded machine.
  for (int i = 0; i < 6000 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto text = platform::read_file_bytes(file);
  if (!text) return {};
  fs::remove(file);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto end = text->find('\0', start);
    parts.push_back(text->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Echoed echoed{{parts.begin() + 1, parts.end() - 1}, parts.back()};
  EXPECT_EQ(parts.front(), std::to_string(echoed.args.size()));
  return echoed;
}

class Win32Launcher : public testing::Test {
 protected:
  void SetUp() override {
    // The child, copied into a folder whose name needs quoting.
    fs::create_directories(child_.parent_path());
    fs::copy_file(platform::win32::executable_path().value().parent_path() / "argv_echo.exe",
                  child_);
  }

  kvtest::TempDir dir_;
  fs::path child_ = dir_.path() / path_from_utf8("Программы (x86)/эхо.exe");
  fs::path echo_ = dir_.path() / "argv";
  KeptVariable echo_file_{L"KV_ARGV_FILE", echo_.wstring()};
  std::unique_ptr<platform::Launcher> launcher_ = platform::system_launcher();
};

// The child receives exactly the one argument, whatever it holds; nothing interprets it.
TEST_F(Win32Launcher, PassesOneArgumentUnchanged) {
  for (std::string argument : {
           "chrome://extensions/",
           "",
           "two words",
           "tab\there",
           "say \"hi\"",
           "\"",
           "C:\\folder\\",
           "C:\\Program Files\\",
           "back\\\\\"slashes\\\\ \\",
           "\\\\server\\share\\a b",
           "C:\\Пользователи\\Иван Петров\\Kavitel\\extension",
           "a & b | c > d ^ %PATH% !x! ; $(y)",
       }) {
    SCOPED_TRACE(argument);
    ASSERT_TRUE(launcher_->start(child_, argument));
    EXPECT_EQ(wait_for_echo(echo_).args, std::vector<std::string>{argument});
  }
}

// Started by a native host, whose standard handles are the browser's pipes: the program gets
// none of them (the browser waits for those pipes to close).
TEST_F(Win32Launcher, DetachedStartLeavesTheCallersPipes) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE before[3];
  for (int i = 0; i < 3; ++i) {
    before[i] = GetStdHandle(streams[i]);
    SetStdHandle(streams[i], i == 0 ? read : write);
  }
  auto started = launcher_->start_detached(child_, "--background");
  for (int i = 0; i < 3; ++i) SetStdHandle(streams[i], before[i]);
  CloseHandle(read);
  CloseHandle(write);
  ASSERT_TRUE(started);
  auto echoed = wait_for_echo(echo_);
  EXPECT_EQ(echoed.args, std::vector<std::string>{"--background"});
  // Nothing, or a console of its own (a console program gets one): never a pipe or a file.
  EXPECT_EQ(echoed.handles.find_first_not_of("nc"), std::string::npos) << echoed.handles;
}

TEST_F(Win32Launcher, FindsANameWithoutFolderOnTheSearchPath) {
  KeptVariable path(L"PATH", child_.parent_path().wstring());
  ASSERT_TRUE(launcher_->start(child_.filename(), "x y"));
  EXPECT_EQ(wait_for_echo(echo_).args, std::vector<std::string>{"x y"});
}

TEST_F(Win32Launcher, ReportsWhatCannotBeStarted) {
  auto missing = launcher_->start(dir_.path() / "нет.exe", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  EXPECT_FALSE(launcher_->start_detached(dir_.path() / "нет.exe", "x"));
  EXPECT_FALSE(launcher_->open_folder(dir_.path() / "нет"));
  // Only web addresses reach the shell: a program's path is never run as a "link".
  for (std::string address :
       {platform::utf8_of(child_), std::string("file:///C:/Windows/notepad.exe"),
        std::string("https:"), std::string("")}) {
    SCOPED_TRACE(address);
    auto opened = launcher_->open_link(address);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().ends_with("(os error 87)")) << opened.error();
  }
  EXPECT_FALSE(fs::exists(echo_));
}

}  // namespace
