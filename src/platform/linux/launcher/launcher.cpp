#include "platform/launcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.h"

extern char** environ;

namespace platform {
namespace {

// Collects the child's exit status so that it does not linger as a zombie.
void reap_later(pid_t child) {
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the finished child stays a zombie until the program ends: harmless.
  }
}

// The spawn settings: a fresh signal state (worker threads run with signals blocked, and an
// ignored SIGPIPE would be inherited), a session of its own, no input (and with `detached` no
// output either), and none of this program's other files (the bridge's listening socket must
// not outlive us in a browser).
class SpawnSetup {
 public:
  explicit SpawnSetup(bool detached) {
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (detached) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

// GIO's messages are its own English sentences, not the system's error texts: a file that is
// missing or forbidden reads as the system's text for it, anything else as a reason in Russian.
std::string launch_failure(const GError* error, const char* no_program) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) return os_error_text(ENOENT);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
    return os_error_text(EACCES);
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) return no_program;
  return "Программа, назначенная для этого, не запустилась.";
}

// Opens the address with the program the desktop names for its kind (GIO reads the same
// associations as xdg-open). Started through xdg-open, which always starts, a link or folder
// that no program can open would count as opened. `no_program` is the reason given when the
// desktop names none.
std::expected<void, std::string> open_with_desktop(const std::string& uri, const char* no_program) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = launch_failure(error, no_program);
  g_clear_error(&error);
  return std::unexpected(text);
}

class LinuxLauncher final : public Launcher {
 public:
  std::expected<void, std::string> start(const std::filesystem::path& program,
                                         const std::string& argument) override {
    return spawn_one(program, argument, false);
  }

  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::string& argument) override {
    return spawn_one(program, argument, true);
  }

  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    auto opened = open_with_desktop(uri, "Нет программы, которая открывает папки.");
    g_free(uri);
    g_object_unref(file);
    return opened;
  }

  std::expected<void, std::string> open_link(const std::string& address) override {
    return open_with_desktop(address, "Нет программы, которая открывает ссылки.");
  }

 private:
  static std::expected<void, std::string> spawn_one(const std::filesystem::path& program,
                                                    const std::string& argument, bool detached) {
    SpawnSetup setup(detached);
    std::string name = program.string();
    char* arguments[] = {name.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    // Names without a folder are looked up on PATH, like the system's own search path.
    auto spawn = program.has_parent_path() ? ::posix_spawn : ::posix_spawnp;
    int result = spawn(&child, name.c_str(), &setup.actions, &setup.attributes, arguments, environ);
    if (result != 0) return std::unexpected(os_error_text(result));
    reap_later(child);
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> system_launcher() {
  return std::make_unique<LinuxLauncher>();
}

}  // namespace platform
