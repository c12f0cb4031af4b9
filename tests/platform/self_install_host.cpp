// Stands in for the program in the self-installer's tests, run from a copy in a folder of the
// test's own. It holds the single-instance name as the program does.
//   self_install_host can-replace           exit 0 when it may replace itself, else 1
//   self_install_host install <package> …   installs the package file; when that returns, exit 3
//                                           if the instance name is this process's again, else 4
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/files.h"
#include "platform/self_install.h"
#include "platform/shell.h"

namespace {

bool holds_instance(const std::string& id) {
  auto other = platform::make_shell(id);
  return other && (*other)->claim_instance() == platform::Instance::second;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  // A name of this process's own: the tests run at once.
  const std::string id = "kavitel.test.install." + std::to_string(GetCurrentProcessId());
  auto shell = platform::make_shell(id);
  if (count < 2 || !shell || (*shell)->claim_instance() != platform::Instance::first) return 2;
  auto installer = platform::system_self_installer(**shell);
  const std::wstring mode = args[1];
  if (mode == L"can-replace") return installer->can_replace_self() ? 0 : 1;
  if (mode != L"install" || count < 3) return 2;
  const auto package = platform::read_file_bytes(args[2]);
  if (!package) return 2;
  installer->install(*package);
  return holds_instance(id) ? 3 : 4;
}
