// Starting programs: CreateProcessW with a command line quoted by the rules programs parse it
// with, never through a command interpreter; folders and links through the shell.
#include "platform/launcher.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// The rules of CommandLineToArgvW and the C runtime: a backslash run is literal unless a quote
// follows it; before a quote each backslash is doubled and the quote escaped.
std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    text.append(backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

// The program's name is read up to the closing quote, without escapes.
std::wstring command_line(std::wstring_view program, std::wstring_view argument) {
  return L"\"" + std::wstring(program) + L"\" " + quoted_argument(argument);
}

std::unexpected<std::string> last_error() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}

std::expected<void, std::string> create_process(const std::filesystem::path& program,
                                                const std::string& argument, bool detached) {
  // A path that cannot be a file name would change how the command line splits.
  if (program.native().find(L'"') != std::wstring::npos) {
    return std::unexpected(os_error_text(ERROR_INVALID_NAME));
  }
  std::wstring line = command_line(program.native(), win32::wide_of(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  DWORD flags = 0;
  if (detached) {
    // No console, and standard handles to nothing: the caller's pipes stay its own.
    flags = CREATE_NO_WINDOW;
    startup.dwFlags = STARTF_USESTDHANDLES;
  }
  PROCESS_INFORMATION process{};
  // A name without a folder is searched for as the system searches; a path is taken as it is.
  const wchar_t* application = program.has_parent_path() ? program.c_str() : nullptr;
  if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &process)) {
    return last_error();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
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
    return create_process(program, argument, false);
  }

  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::string& argument) override {
    return create_process(program, argument, true);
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
