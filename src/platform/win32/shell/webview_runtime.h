// The Microsoft Edge WebView2 runtime installed on this machine, found and started without the
// SDK's loader library: the search its loader makes (the updater's state key) and the runtime's
// own entry point, which this program calls through LoadLibraryW on the full path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/win32/webview2_declarations.h"

namespace platform::win32 {

// The runtime's `EmbeddedBrowserWebView.dll`, as its loader finds it: the value "EBWebView" of
// `SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}` (the
// machine's key in the 32-bit registry view, then in the 64-bit view, then the user's) names
// the runtime's version folder, which holds it as `EBWebView\x64\EmbeddedBrowserWebView.dll`.
// The first place whose folder name is a version the runtime's loader accepts and whose DLL
// exists counts. Failure: a Russian sentence naming the missing WebView2 runtime.
std::expected<std::filesystem::path, std::string> find_webview_runtime();

// Starts creating a WebView2 environment whose user data lives in `user_data_folder`, from the
// runtime installed for this machine or user, found as the runtime's own loader finds it.
// `done` is called later on this thread's message loop. Fails at once with a Russian sentence
// naming the missing WebView2 runtime when none is installed or it cannot be loaded.
std::expected<void, std::string> create_webview_environment(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace platform::win32
