#include "platform/launcher.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is empty or
// holds white space or a quote; backslashes doubled only before a quote or the closing quote.
std::wstring quoted_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

// The program is the command line's first word, read up to the closing quote without escapes
// (a Windows path holds no quote); a name without a folder is looked up on the search path.
std::expected<void, std::string> create_process(const std::filesystem::path& program,
                                                const std::string& argument, DWORD flags) {
  // A quote would end the program's name early and let the rest pass for arguments.
  if (program.native().find(L'"') != std::wstring::npos) {
    return std::unexpected(os_error_text(ERROR_INVALID_NAME));
  }
  std::wstring command_line =
      L"\"" + program.native() + L"\" " + quoted_argument(win32::wide_of(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without a console of ours the standard handles go to nothing: left unset, the system may
  // copy this process's handle values, which in the child name nothing or something else.
  if ((flags & CREATE_NO_WINDOW) != 0) startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &process)) {
    return std::unexpected(win32::last_error_text());
  }
  win32::Handle process_handle(process.hProcess);
  win32::Handle thread_handle(process.hThread);
  return {};
}

// Shell verbs may run shell extensions, which want COM on the calling thread.
std::expected<void, std::string> shell_execute(const wchar_t* verb, const std::wstring& file) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool done = ShellExecuteExW(&info);
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!done) return std::unexpected(os_error_text(static_cast<int>(error)));
  return {};
}

bool is_web_address(std::string_view address) {
  auto starts = [&](std::string_view scheme) {
    return address.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), address.begin(), [](char want, char c) {
             return want == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
  };
  return starts("http://") || starts("https://");
}

class Win32Launcher final : public Launcher {
 public:
  std::expected<void, std::string> start(const std::filesystem::path& program,
                                         const std::string& argument) override {
    return create_process(program, argument, 0);
  }

  // No handle is inherited, and a console program gets a hidden console of its own instead of
  // the caller's standard handles.
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::string& argument) override {
    return create_process(program, argument, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
  }

  // "explore" shows folders only: a path that names a program is never run.
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    return shell_execute(L"explore", folder.native());
  }

  // The shell would run a program or open a file named here as readily as a link: only web
  // addresses go through.
  std::expected<void, std::string> open_link(const std::string& address) override {
    if (!is_web_address(address)) return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    return shell_execute(L"open", win32::wide_of(address));
  }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() {
  return std::make_unique<Win32Launcher>();
}

}  // namespace platform
