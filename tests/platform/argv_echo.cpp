// A child for the launcher's tests: writes the arguments it received, as the system splits its
// command line, into the file named by KV_ARGV_FILE: the count, then each argument in UTF-8,
// each followed by a NUL, then what its standard input, output and error lead to (handle_kind). The
// file appears whole (written aside, then moved into place).
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/win32/wide.h"

namespace {

// What a standard handle leads to: n (nothing), c (a console), p (a pipe), f (a file).
char handle_kind(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 'n';
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return 'c';
    case FILE_TYPE_PIPE:
      return 'p';
    case FILE_TYPE_DISK:
      return 'f';
  }
  return 'u';
}

}  // namespace

int main() {
  using platform::win32::utf8_of_wide;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 1;
  std::string text = std::to_string(count - 1) + '\0';
  for (int i = 1; i < count; ++i) text += utf8_of_wide(args[i]) + '\0';
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    text += handle_kind(which);
  }
  LocalFree(args);

  wchar_t target[MAX_PATH * 4];
  DWORD length = GetEnvironmentVariableW(L"KV_ARGV_FILE", target, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 1;
  const std::wstring aside = std::wstring(target) + L".part";
  HANDLE file = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && MoveFileExW(aside.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
