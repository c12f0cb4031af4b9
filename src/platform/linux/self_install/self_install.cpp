// Replacing the program on Linux: the package is the new executable. It is written next to the
// running one, the old file is kept as "<name>.previous", the new one renamed over the old and
// executed in this process with the original arguments.
#include "platform/self_install.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shell.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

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

// Writes the bytes once, with the old program's mode, and flushes them to the disk.
bool write_program(const fs::path& path, std::string_view bytes, mode_t mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, mode & 07777) == 0;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written) ::unlink(path.c_str());
  return written;
}

class LinuxSelfInstaller final : public SelfInstaller {
 public:
  LinuxSelfInstaller(Shell& shell, std::optional<fs::path> program, std::vector<std::string> args)
      : shell_(shell), program_(std::move(program)), args_(std::move(args)) {}

  bool can_replace_self() override { return own_file() && folder_writable(); }

  void install(std::string_view package) override {
    const auto mode = own_file();
    if (!mode || !folder_writable() || !runs_here(package) || args_.empty()) return;
    const fs::path folder = program_->parent_path();
    const std::string name = program_->filename().string();
    const fs::path next = folder / ("." + name + ".new");
    const fs::path previous = folder / (name + ".previous");
    if (!write_program(next, package, *mode)) return;
    ::unlink(previous.c_str());
    if (::link(program_->c_str(), previous.c_str()) != 0 ||
        ::rename(next.c_str(), program_->c_str()) != 0 || !sync_folder(folder)) {
      ::unlink(next.c_str());
      return;
    }
    start_new_program();
    // It did not start: the old program goes back in place and this one runs on.
    ::rename(previous.c_str(), program_->c_str());
    sync_folder(folder);
    shell_.reclaim_instance();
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

  // Returns only when the exec failed. No descriptor outlives this image (the bridge's port and
  // the print system's connections among them), and the single-instance name is free before the
  // new program asks for it.
  void start_new_program() {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Worker threads run with signals blocked, and the new program would inherit the mask.
    sigset_t none, blocked;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &blocked);
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    shell_.release_instance();
    ::execv(program_->c_str(), argv.data());
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  }

  Shell& shell_;
  std::optional<fs::path> program_;  // read at start: once replaced, the link names no file
  std::vector<std::string> args_;
};

std::optional<fs::path> own_program() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.native().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace

std::shared_ptr<SelfInstaller> system_self_installer(Shell& shell) {
  return std::make_shared<LinuxSelfInstaller>(shell, own_program(), own_arguments());
}

}  // namespace platform
