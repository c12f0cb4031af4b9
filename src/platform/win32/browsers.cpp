// Browsers through their App Paths entries and program folders; the default https handler
// through the user's choice in the shell's URL associations.
#include "platform/browsers.h"

#include <windows.h>

#include <array>

#include "platform/win32/environment.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

struct Candidate {
  std::string_view id;
  std::wstring_view executable;  // its App Paths entry
  std::wstring_view under_program_folder;
};

constexpr std::array<Candidate, 3> kCandidates = {{
    {"chrome", L"chrome.exe", L"Google/Chrome/Application/chrome.exe"},
    {"edge", L"msedge.exe", L"Microsoft/Edge/Application/msedge.exe"},
    {"yandex", L"browser.exe", L"Yandex/YandexBrowser/Application/browser.exe"},
}};

// Whether `path` names an existing file that has none of the attributes `refused`.
bool is_file(const std::wstring& path, DWORD refused) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & refused) == 0;
}

std::optional<std::filesystem::path> from_app_paths(std::wstring_view executable) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::wstring(executable);
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      auto text = win32::read_registry_string(hive, view, key, nullptr);
      if (!text) continue;
      // Installers often store the path in quotes.
      const auto first = text->find_first_not_of(L'"');
      if (first == std::wstring::npos) continue;
      const std::wstring path = text->substr(first, text->find_last_not_of(L'"') + 1 - first);
      // Not a folder, and not a link that might lead elsewhere.
      if (is_file(path, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return std::filesystem::path(path);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> from_program_folders(std::wstring_view relative) {
  for (const wchar_t* variable : {L"LOCALAPPDATA", L"ProgramFiles", L"ProgramFiles(x86)"}) {
    auto folder = win32::environment_variable(variable);
    if (!folder) continue;
    auto path = std::filesystem::path(*folder) / relative;
    if (is_file(path.wstring(), FILE_ATTRIBUTE_DIRECTORY)) return path;
  }
  return std::nullopt;
}

class Win32Browsers final : public Browsers {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view id) override {
    for (const auto& browser : kCandidates) {
      if (browser.id != id) continue;
      if (auto found = from_app_paths(browser.executable)) return found;
      return from_program_folders(browser.under_program_folder);
    }
    return std::nullopt;
  }

  std::string https_handler() override {
    auto prog_id = win32::read_registry_string(
        HKEY_CURRENT_USER, 0,
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice",
        L"ProgId");
    return prog_id ? win32::utf8_of_wide(*prog_id) : std::string();
  }
};

}  // namespace

std::unique_ptr<Browsers> system_browsers() {
  return std::make_unique<Win32Browsers>();
}

}  // namespace platform
