// The standard streams in binary mode, as the native host's length-prefixed messages need them:
// a child copies its input file to its output file through them.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/win32/handle.h"
#include "support/testing.h"

namespace {

platform::win32::Handle inheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return platform::win32::Handle(
      CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &attributes,
                  write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(StdStreams, CarryLineEndsAndControlBytesUnchanged) {
  kvtest::TempDir dir;
  // Text mode would turn "\r\n" into "\n" and "\n" into "\r\n", and stop reading at 0x1A.
  const std::string bytes("\x05\0\0\0{\"a\":\r\n1}\n\x1a\xff end", 18);
  kvtest::write_file(dir / "in", bytes);
  auto input = inheritable(dir / "in", false);
  auto output = inheritable(dir / "out", true);
  ASSERT_TRUE(input && output);

  wchar_t self[MAX_PATH];
  const std::filesystem::path child =
      std::filesystem::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH)))
          .parent_path() /
      L"stdio_copy.exe";
  std::wstring command_line = L"\"" + child.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process));
  platform::win32::Handle process_handle(process.hProcess);
  platform::win32::Handle thread_handle(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  output.reset();
  EXPECT_EQ(platform::read_file_bytes(dir / "out").value(), bytes);
}

}  // namespace
