// From the exec of the program to its main window on the screen, started in turns on a data
// folder with no job history and on one with a pictured history. The window counts
// as shown when the X server maps it (its MapNotify, seen on the root window). Run inside a virtual
// display with a session bus and a network of its own, as scripts/bench does:
//   start_bench <kavitel> [rounds]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/job_history.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void write_pictured_history(const std::filesystem::path& data_dir) {
  const std::vector<state::Job> jobs = bench::finished_jobs(500, true);
  std::filesystem::create_directories(data_dir);
  if (!state::write_jobs_json(data_dir / "jobs.json", jobs)) throw std::runtime_error("jobs.json");
}

class Display {
 public:
  Display() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    utf8_name_ = atom("_NET_WM_NAME");
    xcb_flush(connection_);
  }
  ~Display() { xcb_disconnect(connection_); }

  // Waits until a top-level window whose title begins "Кавител" is mapped; none within the
  // limit gives nothing.
  std::optional<Clock::time_point> wait_for_window(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (auto* event = xcb_poll_for_event(connection_)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) continue;
        const auto now = Clock::now();
        if (title(reinterpret_cast<xcb_map_notify_event_t*>(event)->window)
                .starts_with("Кавител")) {
          return now;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(connection_)) return std::nullopt;
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
  }

  std::string title(xcb_window_t window) {
    auto cookie =
        xcb_get_property(connection_, 0, window, utf8_name_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t utf8_name_ = XCB_ATOM_NONE;
};

// CPU time the process (all its threads) has used so far, from /proc/<pid>/stat.
double cpu_ms(pid_t pid) {
  const std::string stat = kvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  for (int i = 3; i < 14; ++i) fields >> skipped;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Start {
  double wall_ms;
  double cpu_ms;  // of the program's own process, not its web processes
};

// Starts the program in a process group of its own (its web processes with it), times it to
// its window and ends the group. A start that shows no window within 60 s fails the run.
Start start_to_window(Display& display, const std::string& program,
                      const std::filesystem::path& data_dir) {
  const std::string data = data_dir.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--data-dir"),
                          const_cast<char*>(data.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  const auto shown = display.wait_for_window(std::chrono::seconds(60));
  const double cpu = cpu_ms(pid);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (!shown) throw std::runtime_error("no window within 60 s");
  return {std::chrono::duration<double, std::milli>(*shown - started).count(), cpu};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_bench <kavitel> [rounds]\n");
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  kvtest::TempDir work;
  // Settings and autostart stay in the run's folder.
  setenv("XDG_CONFIG_HOME", (work.path() / "config").c_str(), 1);
  const auto empty = work.path() / "empty";
  const auto pictured = work.path() / "pictured";
  write_pictured_history(pictured);
  Display display;
  // One start each first: the web view's folders and caches are made on the first.
  start_to_window(display, program, empty);
  start_to_window(display, program, pictured);
  std::vector<double> wall[2], cpu[2];  // no jobs, pictured
  for (int round = 0; round < rounds; ++round) {
    for (int kind : {0, 1}) {
      const Start start = start_to_window(display, program, kind == 0 ? empty : pictured);
      wall[kind].push_back(start.wall_ms);
      cpu[kind].push_back(start.cpu_ms);
    }
  }
  std::printf(
      "exec -> window, median of %d alternating starts: no jobs %.0f ms (CPU %.0f ms), "
      "500 pictured jobs %.0f ms (CPU %.0f ms); fastest %.0f / %.0f ms\n",
      rounds, median(wall[0]), median(cpu[0]), median(wall[1]), median(cpu[1]),
      *std::min_element(wall[0].begin(), wall[0].end()),
      *std::min_element(wall[1].begin(), wall[1].end()));
  return 0;
}
