// How the runtime is found and started, as its loader library (WebView2Loader.dll, which this
// program does not ship) does it. Checked against two published reimplementations of that
// loader: jchv/OpenWebView2Loader (Source/WebView2Loader.cpp, commit 20e17ae) and the built-in
// loader of webview/webview (core/include/webview/detail/backends/webview2/loader.hh, commit
// 25155d9); WebView4Delphi's uWVLoaderInternal.pas (commit 16c3f5f) reads the same keys. They read
// the value "EBWebView" of a channel's ClientState key, take its last path element as the
// runtime's version, load `<value>\EBWebView\x64\EmbeddedBrowserWebView.dll` and call its export
// `CreateWebViewEnvironmentWithOptionsInternal(true, 0 /* installed runtime */, user data
// folder, options, handler)`; a folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names is taken
// in place of the search, its DLL called with 1 (a runtime of its own folder). The channels'
// GUIDs and their order (stable, Beta, Dev, Canary) are OpenWebView2Loader's; Microsoft's Edge
// update policy documentation gives Beta's and Canary's alike. The loaders differ in the order of
// the hives (the user's first in OpenWebView2Loader, the machine's first in webview); this program
// asks the machine's key first, in the 32-bit view where the updater writes it, then the 64-bit
// view, then the user's. The lowest version the loader accepts, 86.0.616.0, is
// OpenWebView2Loader's.
#include "platform/win32/shell/webview_runtime.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "platform/win32/com_object.h"
#include "platform/win32/environment.h"
#include "platform/win32/last_error.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
// The WebView2 Runtime, then Edge Beta, Dev and Canary.
constexpr std::array<const wchar_t*, 4> kChannels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
constexpr wchar_t kOwnFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr int kInstalled = 0;
constexpr int kOwnFolder = 1;
constexpr wchar_t kRuntimeDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr std::array<unsigned, 4> kLowestVersion = {86, 0, 616, 0};

// The runtime version that goes with the SDK whose interfaces webview2_declarations.h declares
// (1.0.2210.55: 120.0.2210.55), as the SDK's own options answer; the runtime refuses none.
constexpr wchar_t kTargetBrowserVersion[] = L"120.0.2210.55";

constexpr char kMissingRuntime[] =
    "Не найдена среда выполнения Microsoft Edge WebView2, без которой окно Кавитела не "
    "открывается. Установите WebView2 Runtime с сайта Microsoft.";

// The program's fixed options: its browser arguments, the system's language, no single sign-on
// with the Windows account. The runtime only reads them.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_task_copy(kBrowserArguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_task_copy(L"", value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_task_copy(kTargetBrowserVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
};

// Whether `name` is a version of four numbers, dots between them, at least the loader's lowest.
bool is_accepted_version(const std::wstring& name) {
  if (std::ranges::any_of(name, [](wchar_t c) { return c > 0x7f; })) return false;
  std::array<unsigned, 4> version{};
  const std::string digits(name.begin(), name.end());
  const char* at = digits.data();
  const char* end = at + digits.size();
  for (size_t part = 0; part < version.size(); ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, version[part]);
    if (error != std::errc() || next == at) return false;
    at = next;
  }
  return at == end && version >= kLowestVersion;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The DLL of the runtime that the value "EBWebView" of one channel's key in one place names,
// when it qualifies.
std::optional<std::filesystem::path> runtime_at(HKEY hive, REGSAM view, const wchar_t* channel) {
  auto folder =
      read_registry_string(hive, view, std::wstring(kClientStateKey) + channel, L"EBWebView");
  if (!folder) return std::nullopt;
  const std::filesystem::path version_folder(*folder);
  if (!is_accepted_version(version_folder.filename().wstring())) return std::nullopt;
  auto dll = version_folder / kRuntimeDll;
  if (!is_file(dll)) return std::nullopt;
  return dll;
}

// The runtime in the folder the environment names; a relative folder lies below the program's.
std::expected<WebViewRuntime, std::string> runtime_in_own_folder(std::filesystem::path folder) {
  if (folder.is_relative()) {
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    folder = program->parent_path() / folder;
  }
  auto dll = folder / kRuntimeDll;
  if (!is_file(dll)) {
    return std::unexpected("Не найдена среда выполнения Microsoft Edge WebView2 в папке " +
                           utf8_of(folder) + ", которую называет переменная " +
                           utf8_of_wide(kOwnFolderVariable) + ".");
  }
  return WebViewRuntime{std::move(dll), kOwnFolder};
}

using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace

std::expected<WebViewRuntime, std::string> find_webview_runtime() {
  if (auto folder = environment_variable(kOwnFolderVariable)) {
    return runtime_in_own_folder(*folder);
  }
  const std::array<std::pair<HKEY, REGSAM>, 3> places = {{
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
      {HKEY_CURRENT_USER, 0},
  }};
  for (const wchar_t* channel : kChannels) {
    for (auto [hive, view] : places) {
      if (auto dll = runtime_at(hive, view, channel)) return WebViewRuntime{*dll, kInstalled};
    }
  }
  return std::unexpected(kMissingRuntime);
}

std::expected<void, std::string> create_webview_environment(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  auto runtime = find_webview_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  const std::filesystem::path& dll = runtime->dll;
  const std::string cannot_load =
      "Не удалось загрузить среду выполнения Microsoft Edge WebView2 (" + utf8_of(dll) + "): ";
  // The full path only; the DLLs it needs come from its own folder and the system's, never from
  // the working folder. It stays loaded for the life of the process.
  HMODULE library = LoadLibraryExW(
      dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) return std::unexpected(cannot_load + last_error_text());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
      GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return std::unexpected(cannot_load + last_error_text());
  auto* options = new EnvironmentOptions;
  const HRESULT result = create(true, runtime->kind, user_data_folder.c_str(), options, done);
  options->Release();
  if (FAILED(result)) return std::unexpected(cannot_load + hresult_text(result));
  return {};
}

}  // namespace platform::win32
