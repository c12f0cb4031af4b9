// Replacing the program on Linux: the package is the new executable. It is written next to the
// running one, the old file is kept as "<name>.previous", the new one renamed over the old and
// executed in this process with the original arguments and, in the environment, the version it
// was installed as. Every step leaves a program under the program's name: a rename replaces
// the name at once.
#include "platform/self_install.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/shell.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The version the new program was installed as, and the version that the old program, put back
// in its place, is not to install again.
constexpr char kInstalledAs[] = "KAVITEL_INSTALLED_AS";
constexpr char kRefused[] = "KAVITEL_REFUSED_UPDATE";

static_assert(sizeof(void*) == 8, "the package check expects a 64-bit program");
#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "no ELF machine known for this processor"
#endif

// An ELF executable that this machine runs.
bool runs_here(std::string_view package) {
  Elf64_Ehdr header;
  if (package.size() < sizeof header) return false;
  std::memcpy(&header, package.data(), sizeof header);
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_machine == kMachine && header.e_version == EV_CURRENT &&
         (header.e_type == ET_EXEC || header.e_type == ET_DYN);
}

// The arguments this process was started with, program name first.
std::vector<std::string> own_arguments() {
  auto text = read_file_bytes("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  for (std::size_t at = 0; at < text->size();) {
    const auto end = std::min(text->find('\0', at), text->size());
    args.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  return args;
}

bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

std::unexpected<std::string> system_failure() {
  return std::unexpected(os_error_text(errno));
}

// Writes the bytes once, with the old program's mode, and flushes them to the disk.
std::expected<void, std::string> write_program(const fs::path& path, std::string_view bytes,
                                               mode_t mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return system_failure();
  int error = ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
  for (std::size_t at = 0; error == 0 && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      at += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  ::unlink(path.c_str());
  return std::unexpected(os_error_text(error));
}

// This process's environment with `name` set to `value`, for the program executed next.
std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + std::string(value));
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// This program's file, read at start: once replaced, the link names no file.
std::optional<fs::path> own_program() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.native().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

fs::path previous_of(const fs::path& program) {
  return program.parent_path() / (program.filename().string() + ".previous");
}

// Executes `program` in this process with `args` and `name`=`value` added to the environment;
// returns only when that failed. No descriptor outlives this image (the bridge's port and the
// print system's connections among them).
void execute(const fs::path& program, std::vector<std::string> args, std::string_view name,
             std::string_view value) {
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Worker threads run with signals blocked, and the new program would inherit the mask.
  sigset_t none, blocked;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &blocked);
  auto environment = environment_with(name, value);
  ::execve(program.c_str(), pointers_to(args).data(), pointers_to(environment).data());
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
}

class LinuxSelfInstaller final : public SelfInstaller {
 public:
  LinuxSelfInstaller(Shell& shell, std::optional<fs::path> program, std::vector<std::string> args)
      : shell_(shell), program_(std::move(program)), args_(std::move(args)) {}

  bool can_replace_self() override { return own_file() && folder_writable(); }

  std::expected<void, std::string> install(std::string_view package,
                                           std::string_view version) override {
    const auto mode = own_file();
    if (!mode || args_.empty()) return std::unexpected(std::string());
    if (!runs_here(package)) return std::unexpected(std::string(kNotAProgramHere));
    if (!folder_writable()) return system_failure();
    const fs::path folder = program_->parent_path();
    const fs::path next = folder / ("." + program_->filename().string() + ".new");
    const fs::path previous = previous_of(*program_);
    if (auto written = write_program(next, package, *mode); !written) return written;
    ::unlink(previous.c_str());
    if (::link(program_->c_str(), previous.c_str()) != 0 ||
        ::rename(next.c_str(), program_->c_str()) != 0 || !sync_folder(folder)) {
      const auto failure = system_failure();
      ::unlink(next.c_str());
      return failure;
    }
    // The single-instance name is free before the new program asks for it.
    shell_.release_instance();
    execute(*program_, args_, kInstalledAs, version);
    const auto failure = system_failure();
    // It did not start: the old program goes back in place and this one runs on.
    ::rename(previous.c_str(), program_->c_str());
    sync_folder(folder);
    shell_.reclaim_instance();
    return failure;
  }

 private:
  // The program file's mode, when it is a regular file of this user's own.
  std::optional<mode_t> own_file() const {
    struct stat file;
    if (!program_ || ::stat(program_->c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::geteuid()) {
      return std::nullopt;
    }
    return file.st_mode;
  }

  bool folder_writable() const {
    return ::faccessat(AT_FDCWD, program_->parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  Shell& shell_;
  std::optional<fs::path> program_;
  std::vector<std::string> args_;
};

// Reads and removes a variable of the environment; called while this process has one thread.
std::optional<std::string> take_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text = value;
  ::unsetenv(name);
  return text;
}

}  // namespace

std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell) {
  return std::make_shared<LinuxSelfInstaller>(shell, own_program(), own_arguments());
}

std::optional<std::string> settle_self_install(std::string_view own_version) {
  const auto refused = take_variable(kRefused);
  const auto installed_as = take_variable(kInstalledAs);
  if (!installed_as || *installed_as == own_version) return refused;
  // Not the version it was installed as: the previous program goes back under the name.
  if (const auto program = own_program()) {
    if (::rename(previous_of(*program).c_str(), program->c_str()) == 0) {
      sync_folder(program->parent_path());
      execute(*program, own_arguments(), kRefused, *installed_as);
    }
  }
  // No previous program to go back to: this one runs on, and installs that version no more.
  return installed_as;
}

}  // namespace platform
