/*
 * Ignores its parameters and splits the process's UTF-16 command line instead, so characters
 * outside the code page survive; a failed split gives an empty list.
 */
#include "platform/program_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide.h"

namespace platform {

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(win32::utf8_of_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
