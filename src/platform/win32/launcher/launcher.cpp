#include "platform/launcher.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/handle.h"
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
  std::wstring command_line =
      L"\"" + program.native() + L"\" " + quoted_argument(win32::wide_of(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &process)) {
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  }
  win32::Handle process_handle(process.hProcess);
  win32::Handle thread_handle(process.hThread);
  return {};
}

std::unexpected<std::string> not_implemented() {
  return std::unexpected(os_error_text(ERROR_CALL_NOT_IMPLEMENTED));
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

  // Still to be written (ShellExecuteW): fails rather than claim a success.
  std::expected<void, std::string> open_folder(const std::filesystem::path&) override {
    return not_implemented();
  }
  std::expected<void, std::string> open_link(const std::string&) override {
    return not_implemented();
  }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() {
  return std::make_unique<Win32Launcher>();
}

}  // namespace platform
