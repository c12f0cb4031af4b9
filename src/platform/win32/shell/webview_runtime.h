// The Microsoft Edge WebView2 runtime on this machine, found and started without the SDK's
// loader library: the search its loader makes (the updater's state keys, or the folder the
// environment names) and the runtime's own entry point, which this program calls through
// LoadLibraryW on the full path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/win32/webview2_declarations.h"

namespace platform::win32 {

// The browser arguments every view gets: the Edge features that have no place in an embedded
// window are off (its own pop-up UI, the PDF viewer's, SmartScreen), and media may play
// without a click first, as in the WebKitGTK window.
inline constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required";

struct WebViewRuntime {
  std::filesystem::path dll;  // the runtime's `EmbeddedBrowserWebView.dll`
  // As the runtime's entry point takes it: 0 for a runtime installed by its updater, 1 for one
  // in a folder of its own.
  int kind = 0;
};

// The runtime as its loader finds it. A folder that `WEBVIEW2_BROWSER_EXECUTABLE_FOLDER` names
// (a relative one below the program's folder) is the only place then: it must hold
// `EBWebView\x64\EmbeddedBrowserWebView.dll`. Otherwise the updater's state key of each channel,
// `SOFTWARE\Microsoft\EdgeUpdate\ClientState\{channel}`, the WebView2 Runtime's own first and
// then the Edge preview channels' (Beta, Dev, Canary), whose installs carry the same runtime:
// its value "EBWebView" (the machine's key in the 32-bit registry view, then in the 64-bit
// view, then the user's) names the runtime's version folder, which holds the DLL as
// `EBWebView\x64\EmbeddedBrowserWebView.dll`. The first place whose folder name is a version the
// runtime's loader accepts and whose DLL exists counts. Failure: a Russian sentence naming the
// missing WebView2 runtime.
std::expected<WebViewRuntime, std::string> find_webview_runtime();

// Starts creating a WebView2 environment whose user data lives in `user_data_folder`, with the
// browser arguments above, from the runtime `find_webview_runtime` finds. `done` is called later
// on this thread's message loop. Fails at once with a Russian sentence naming the missing
// WebView2 runtime when none is found or it cannot be loaded.
std::expected<void, std::string> create_webview_environment(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace platform::win32
