// A child for the launcher's test: writes the arguments it received, as the system splits its
// command line, to the file named by KV_ECHO_FILE (UTF-8, one a line); the file appears whole.
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring text;
  for (int i = 1; i < count; ++i) text += std::wstring(args[i]) + L"\n";
  wchar_t target[MAX_PATH];
  if (GetEnvironmentVariableW(L"KV_ECHO_FILE", target, MAX_PATH) == 0) return 1;
  const std::wstring partial = std::wstring(target) + L".part";
  std::string utf8(static_cast<std::size_t>(text.size() * 4), '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
