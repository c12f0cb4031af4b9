// Replacing the program on Windows: the package is the new executable. It is written next to the
// running one as "<name>.new" and started from there with this process's command line and, in
// its environment, the version it was installed as; this process then ends. The new program
// checks that it is that version, moves itself over the old one's name once the old one has
// ended (Windows renames a running image but will not overwrite one) and starts again under
// that name. The name is only ever replaced by one move: it holds the old program until then,
// the new one after, so a crash at any step leaves a program that starts.
#include "platform/self_install.h"

#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/shell.h"
#include "platform/win32/environment.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The version the new program was installed as, and the version that the old program, started
// again in its place, is not to install again.
constexpr wchar_t kInstalledAs[] = L"KAVITEL_INSTALLED_AS";
constexpr wchar_t kRefused[] = L"KAVITEL_REFUSED_UPDATE";
constexpr std::wstring_view kNext = L".new";
// How long a new program waits for the old one to end before it gives up taking its name.
constexpr auto kOldProgramEnds = std::chrono::seconds(60);

#if defined(__x86_64__)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_ARM64;
#else
#error "no PE machine known for this processor"
#endif

template <typename T>
std::optional<T> read_at(std::string_view bytes, std::size_t at) {
  T value;
  if (at > bytes.size() || bytes.size() - at < sizeof value) return std::nullopt;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// A 64-bit PE executable (not a DLL) that this machine runs.
bool runs_here(std::string_view package) {
  const auto dos = read_at<IMAGE_DOS_HEADER>(package, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return false;
  const auto at = static_cast<std::size_t>(dos->e_lfanew);
  const auto pe = read_at<IMAGE_NT_HEADERS64>(package, at);
  return pe && pe->Signature == IMAGE_NT_SIGNATURE && pe->FileHeader.Machine == kMachine &&
         (pe->FileHeader.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) != 0 &&
         (pe->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0 &&
         pe->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
}

std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::optional<std::wstring> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// Whether `path` is `folder` or lies below it, letter case aside as the file system does.
bool lies_in(const std::wstring& path, std::wstring folder) {
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (folder.empty() || path.size() < folder.size()) return false;
  return CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL &&
         (path.size() == folder.size() || path[folder.size()] == L'\\');
}

// The system's program folders, where an install belongs to every user of the machine.
bool in_system_folder(const fs::path& program) {
  for (const KNOWNFOLDERID* id :
       {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_Windows}) {
    if (const auto folder = known_folder(*id); folder && lies_in(program.native(), *folder)) {
      return true;
    }
  }
  return false;
}

// Whether this user can create files in `folder`: a file created there and deleted on close is
// the one answer that covers the access list, a read-only volume and a redirected folder alike.
bool folder_writable(const fs::path& probe) {
  win32::Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(file);
}

// Starts the program with this process's own command line and environment, `name` (when given)
// set in it to `value`; no handle of ours goes with it. On success this process ends at once, as an
// exec would: no destructor or DLL detach runs on threads that were cut off mid-work, and the
// bridge's port is free again as soon as possible. Returns the failure otherwise.
std::string take_over(const fs::path& program, const wchar_t* name = nullptr,
                      const std::string& value = {}) {
  if (name) SetEnvironmentVariableW(name, win32::wide_of(value).c_str());
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    TerminateProcess(GetCurrentProcess(), 0);
  }
  std::string failure =
      win32::os_error_text_about(static_cast<int>(GetLastError()), utf8_of(program.filename()));
  if (name) SetEnvironmentVariableW(name, nullptr);
  return failure;
}

// Reads and removes a variable of this process's environment, so that no program started later
// takes it along.
std::optional<std::string> take_variable(const wchar_t* name) {
  const auto value = win32::environment_variable(name);
  SetEnvironmentVariableW(name, nullptr);
  if (!value) return std::nullopt;
  return win32::utf8_of_wide(*value);
}

class WinSelfInstaller final : public SelfInstaller {
 public:
  WinSelfInstaller(Shell& shell, std::optional<fs::path> program)
      : shell_(shell), program_(std::move(program)) {}

  bool can_replace_self() override {
    return program_ && !in_system_folder(*program_) && folder_writable(next());
  }

  std::expected<void, std::string> install(std::string_view package,
                                           std::string_view version) override {
    if (!program_) return std::unexpected("Не удалось найти файл программы Кавитела.");
    if (in_system_folder(*program_)) {
      return std::unexpected(
          "Кавител установлен в системную папку, его обновляет программа установки.");
    }
    if (!runs_here(package)) return std::unexpected(std::string(kNotAProgramHere));
    if (auto written = write_durably(next(), package); !written) return written;
    shell_.release_instance();
    std::string failure = take_over(next(), kInstalledAs, std::string(version));
    // The new program is not running: this one runs on, its file never touched.
    remove_file_quietly(next());
    shell_.reclaim_instance();
    return std::unexpected(std::move(failure));
  }

 private:
  fs::path next() const { return fs::path(program_->native() + std::wstring(kNext)); }

  Shell& shell_;
  std::optional<fs::path> program_;  // read at start
};

// This process's executable, its long form: the system's folders are compared by that name.
std::optional<fs::path> own_program() {
  const auto path = win32::running_executable();
  if (!path) return std::nullopt;
  std::wstring long_path(GetLongPathNameW(path->c_str(), nullptr, 0), L'\0');
  const DWORD length =
      GetLongPathNameW(path->c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
  if (length == 0 || length >= long_path.size()) return *path;
  long_path.resize(length);
  return long_path;
}

// Tries `step` again until it succeeds, as long as the program that holds the file in its way
// may take to end.
template <class Step>
bool once_the_other_program_ends(Step step) {
  const auto give_up = std::chrono::steady_clock::now() + kOldProgramEnds;
  while (!step()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    Sleep(50);
  }
  return true;
}

// Moves the new program, running from "<name>.new", over the program's name once the old
// program has ended.
bool take_name(const fs::path& next, const fs::path& program) {
  return once_the_other_program_ends([&] {
    return MoveFileExW(next.c_str(), program.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  });
}

// The refused program's file goes once that program, which started this one, has ended.
void remove_refused(const fs::path& program) {
  const fs::path next = program.native() + std::wstring(kNext);
  once_the_other_program_ends(
      [&] { return DeleteFileW(next.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; });
}

}  // namespace

std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell) {
  return std::make_shared<WinSelfInstaller>(shell, own_program());
}

std::optional<std::string> settle_self_install(std::string_view own_version) {
  const auto refused = take_variable(kRefused);
  const auto installed_as = take_variable(kInstalledAs);
  const auto running = own_program();
  if (refused && running && !running->native().ends_with(kNext)) remove_refused(*running);
  if (!installed_as || !running || !running->native().ends_with(kNext)) return refused;
  const fs::path program = running->native().substr(0, running->native().size() - kNext.size());
  if (*installed_as != own_version) {
    // Not the version it was installed as: the old program, still under its name, starts again.
    take_over(program, kRefused, *installed_as);
    return installed_as;
  }
  // Started again under the program's name, so that every path this program records of itself
  // (autostart, the native host) names the program and not the file it came in.
  if (take_name(*running, program)) take_over(program);
  return std::nullopt;
}

}  // namespace platform
