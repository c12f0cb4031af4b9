// Stands in for the program in the self-installer's tests, run from a copy in a folder of the
// test's own. It holds the single-instance name as the program does, and settles an install at
// start as the program does, reporting the version in KV_HOST_VERSION.
//   self_install_host can-replace                     exit 0 when it may replace itself, else 1
//   self_install_host install <package> <version> …   installs the package file as <version>;
//                                                     when that returns, writes the failure to
//                                                     KV_ECHO_FILE and exits with 3 if the
//                                                     instance name is this process's again,
//                                                     else 4
// A host that an install started (any host after the first) writes its arguments and the
// version that the install refused ("-" for none), one a line, to KV_ECHO_FILE and exits 0.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/files.h"
#include "platform/self_install.h"
#include "platform/shell.h"
#include "platform/win32/environment.h"
#include "platform/win32/wide.h"

namespace {

namespace win32 = platform::win32;

bool holds_instance(const std::string& id) {
  auto other = platform::make_shell(id);
  return other && (*other)->claim_instance() == platform::Instance::second;
}

// Written whole under a name of its own first: the test reads the file as soon as it exists.
void write_echo(const std::string& text) {
  if (const auto echo = win32::environment_variable(L"KV_ECHO_FILE")) {
    const std::wstring whole = *echo + L".whole";
    if (platform::write_durably(whole, text)) (void)platform::replace_file(whole, *echo);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  const auto version = win32::environment_variable(L"KV_HOST_VERSION").value_or(L"1.0.0");
  const auto refused = platform::settle_self_install(win32::utf8_of_wide(version));
  if (win32::environment_variable(L"KV_HOST_STARTED")) {
    std::string text;
    for (int i = 1; i < count; ++i) text += win32::utf8_of_wide(args[i]) + "\n";
    write_echo(text + refused.value_or("-") + "\n");
    return 0;
  }
  SetEnvironmentVariableW(L"KV_HOST_STARTED", L"1");
  // A name of this process's own: the tests run at once.
  const std::string id = "kavitel.test.install." + std::to_string(GetCurrentProcessId());
  auto shell = platform::make_shell(id);
  if (count < 2 || !shell || (*shell)->claim_instance() != platform::Instance::first) return 2;
  auto installer = platform::system_self_installer(**shell);
  const std::wstring mode = args[1];
  if (mode == L"can-replace") return installer->can_replace_self() ? 0 : 1;
  if (mode != L"install" || count < 4) return 2;
  const auto package = platform::read_file_bytes(args[2]);
  if (!package) return 2;
  const auto installed = installer->install(*package, win32::utf8_of_wide(args[3]));
  write_echo("failed: " + (installed ? std::string("no") : installed.error()) + "\n");
  return holds_instance(id) ? 3 : 4;
}
