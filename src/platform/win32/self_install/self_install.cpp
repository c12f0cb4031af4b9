// Replacing the program on Windows: the package is the new executable. It is written next to the
// running one, the running file is renamed to "<name>.previous" (Windows renames a running
// image, it only refuses to overwrite it), the new one moved into its place and started with
// this process's command line; this process then ends.
#include "platform/self_install.h"

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/shell.h"
#include "platform/win32/handle.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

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

// Starts the program with this process's own command line; no handle of ours goes with it.
bool start_program(const fs::path& program) {
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

class WinSelfInstaller final : public SelfInstaller {
 public:
  WinSelfInstaller(Shell& shell, std::optional<fs::path> program)
      : shell_(shell), program_(std::move(program)) {}

  bool can_replace_self() override {
    return program_ && !in_system_folder(*program_) && folder_writable(beside(L".new"));
  }

  void install(std::string_view package) override {
    if (!can_replace_self() || !runs_here(package)) return;
    const fs::path next = beside(L".new");
    const fs::path previous = beside(L".previous");
    if (!write_durably(next, package)) return;
    if (!replace_file(*program_, previous)) {
      remove_file_quietly(next);
      return;
    }
    if (replace_file(next, *program_)) {
      shell_.release_instance();
      // Ended at once, as an exec would: no destructor or DLL detach runs on threads that were
      // cut off mid-work, and the bridge's port is free again as soon as possible.
      if (start_program(*program_)) TerminateProcess(GetCurrentProcess(), 0);
    }
    // The new program is not running: the old one goes back in place and this one runs on.
    replace_file(previous, *program_);
    remove_file_quietly(next);
    shell_.reclaim_instance();
  }

 private:
  fs::path beside(std::wstring_view suffix) const {
    return fs::path(program_->native() + std::wstring(suffix));
  }

  Shell& shell_;
  std::optional<fs::path> program_;  // read at start, before any rename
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

}  // namespace

std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell) {
  return std::make_shared<WinSelfInstaller>(shell, own_program());
}

}  // namespace platform
