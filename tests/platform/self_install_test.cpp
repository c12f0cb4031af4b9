// The self-installer replacing a stand-in program (self_install_host) in a folder of the test's
// own; the package is the same stand-in with a few bytes added at its end, which the loader
// leaves alone. A host started by an install writes back its arguments and the refused version.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/beside_this_test.h"
#include "platform/files.h"
#include "platform/self_install.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kReturned = 3;  // the host's code: install returned, the instance name held again

std::string bytes_of(const fs::path& file) {
  auto bytes = platform::read_file_bytes(file);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text;
  return bytes.value_or("");
}

// Runs `program` with `arguments` and gives its exit code once it has ended.
DWORD run(const fs::path& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program.native() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "could not start the host: " << GetLastError();
    return ~DWORD{0};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::set<fs::path> names_in(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A program's bytes with one 16-bit field of its PE headers changed.
std::string patched(std::string program, std::size_t field, WORD value) {
  LONG at = 0;
  std::memcpy(&at, program.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof at);
  std::memcpy(program.data() + at + field, &value, sizeof value);
  return program;
}

constexpr std::size_t kMachine = offsetof(IMAGE_NT_HEADERS64, FileHeader.Machine);
constexpr std::size_t kCharacteristics = offsetof(IMAGE_NT_HEADERS64, FileHeader.Characteristics);

// The host's line after an install that a system call failed: that call's description.
const auto kFailedWithCause =
    testing::AllOf(testing::StartsWith("failed: "), testing::HasSubstr(" (os error "));

class SelfInstall : public testing::Test {
 protected:
  SelfInstall() {
    fs::copy_file(beside_this_test(L"self_install_host.exe"), program_);
    SetEnvironmentVariableW(L"KV_ECHO_FILE", echo_.c_str());
  }

  // Installs `package` as `version` through the host with a few arguments of the user's; its
  // exit code.
  DWORD install(const std::string& package, const std::wstring& version = L"1.0.0") {
    kvtest::write_file(package_, package);
    return run(program_, L"install \"" + package_.native() + L"\" " + version +
                             L" --background \"два слова\"");
  }

  // What the host that the install started wrote back, once it has.
  std::string echoed() {
    // Only a hang guard: the new program may start late on a loaded machine.
    for (int i = 0; i < 6000 && !fs::exists(echo_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bytes_of(echo_);
  }

  std::string arguments(const std::string& version) const {
    return "install\n" + platform::utf8_of(package_) + "\n" + version +
           "\n--background\nдва слова\n";
  }

  kvtest::TempDir dir_;
  kvtest::TempDir out_;  // the package and the started program's answer: not beside the program
  const fs::path program_ = dir_.path() / L"Кавител тест.exe";
  const fs::path next_file_ = dir_.path() / L"Кавител тест.exe.new";
  const fs::path package_ = out_.path() / L"пакет.bin";
  const fs::path echo_ = out_.path() / L"echo.txt";
  const std::string host_ = bytes_of(beside_this_test(L"self_install_host.exe"));
  const std::string next_ = host_ + "the next build";
};

TEST_F(SelfInstall, ReplacesTheProgramAndStartsTheNewOneWithTheSameArguments) {
  ASSERT_EQ(install(next_), 0u);
  // The new program moved itself over the old one's name and started again under it.
  EXPECT_EQ(echoed(), arguments("1.0.0") + "-\n");
  EXPECT_EQ(bytes_of(program_), next_);
  EXPECT_EQ(names_in(dir_.path()), std::set{program_.filename()});
}

TEST_F(SelfInstall, ANewProgramOfAnotherVersionStartsTheOldOneAgain) {
  ASSERT_EQ(install(next_, L"2.0.0"), 0u);
  // The host reports 1.0.0: the old program, never moved, runs again and knows what it refused;
  // the refused program's file is gone.
  EXPECT_EQ(echoed(), arguments("2.0.0") + "2.0.0\n");
  EXPECT_EQ(bytes_of(program_), host_);
  EXPECT_EQ(names_in(dir_.path()), std::set{program_.filename()});
}

// A new program that ends before it takes the name, as one killed at that step would: the old
// program is still under the name and starts.
TEST_F(SelfInstall, ANewProgramThatEndsEarlyLeavesTheOldOneInPlace) {
  // argv_echo writes back its arguments and ends without settling the install.
  ASSERT_EQ(install(bytes_of(beside_this_test(L"argv_echo.exe"))), 0u);
  echoed();
  EXPECT_EQ(bytes_of(program_), host_);
  fs::remove(echo_);
  // It runs and answers (0 or 1: the new file may still be open while argv_echo ends).
  EXPECT_LE(run(program_, L"can-replace"), 1u) << "the old program starts";
}

TEST_F(SelfInstall, WritesNothingForBytesThatAreNotAProgramOfThisMachine) {
  const std::pair<const char*, std::string> cases[] = {
      {"text", "это не программа"},
      {"empty", ""},
      {"headers cut short", next_.substr(0, 0x40)},
      {"32-bit x86", patched(next_, kMachine, IMAGE_FILE_MACHINE_I386)},
      {"ARM64", patched(next_, kMachine, IMAGE_FILE_MACHINE_ARM64)},
      {"a library", patched(next_, kCharacteristics, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL)},
      {"an ELF program",
       "\x7f"
       "ELF" +
           next_.substr(4)},
  };
  for (const auto& [name, package] : cases) {
    EXPECT_EQ(install(package), kReturned) << name;
    EXPECT_EQ(bytes_of(program_), host_) << name;
    EXPECT_EQ(names_in(dir_.path()), std::set{program_.filename()}) << name;
    EXPECT_EQ(bytes_of(echo_), "failed: " + std::string(platform::kNotAProgramHere) + "\n") << name;
  }
}

TEST_F(SelfInstall, AFailureLeavesTheOldProgramInPlaceAndSaysWhy) {
  // A folder of the new program's name: the package cannot be written.
  fs::create_directory(next_file_);
  EXPECT_EQ(install(next_), kReturned);
  EXPECT_EQ(bytes_of(program_), host_);
  EXPECT_TRUE(fs::is_directory(next_file_));
  EXPECT_THAT(bytes_of(echo_), kFailedWithCause);
  fs::remove(next_file_);

  // Headers of a program for this machine without the rest of it: the system refuses to run it,
  // and its text names the file where it has a place for a name.
  EXPECT_EQ(install(next_.substr(0, 1024)), kReturned);
  EXPECT_EQ(bytes_of(program_), host_);
  EXPECT_EQ(names_in(dir_.path()), std::set{program_.filename()});
  EXPECT_THAT(bytes_of(echo_), kFailedWithCause);
  EXPECT_THAT(bytes_of(echo_), testing::Not(testing::HasSubstr("%1")));
}

TEST(SelfInstallPlace, OnlyAnInstallOfTheUsersOwnReplacesItself) {
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  wchar_t program_files[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH), 0u);
  kvtest::TempDir own;
  const std::pair<fs::path, DWORD> cases[] = {
      {own.path(), 0},
      {fs::path(program_files) / L"Кавител тест", 1},
      {fs::path(windows) / L"Кавител тест", 1},
  };
  for (const auto& [folder, expected] : cases) {
    fs::create_directories(folder);
    const fs::path program = folder / L"kavitel.exe";
    fs::copy_file(beside_this_test(L"self_install_host.exe"), program);
    EXPECT_EQ(run(program, L"can-replace"), expected) << platform::utf8_of(folder);
    EXPECT_EQ(names_in(folder), std::set<fs::path>{L"kavitel.exe"}) << "probe left behind";
    fs::remove(program);
    if (folder != own.path()) fs::remove(folder);
  }
}

}  // namespace
