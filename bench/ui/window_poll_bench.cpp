// The window's poll as the window's UI thread pays for it: the real shell's WebKitGTK view, the
// page bridge and transport, the real command dispatcher, and a history of 100 finished jobs,
// each with a 512 × 512 picture (a 4.4 MB `snapshot` answer). A page polls `snapshot` every
// 250 ms and parses each answer; the main loop's busy time (everything outside its wait for
// events, on the clock and in its own CPU time) is taken over the polls, and over as long a
// stretch with the page idle. Run inside a virtual display with a session bus, as scripts/bench
// does:
//   window_poll_bench [polls]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/app_context.h"
#include "main/commands.h"
#include "platform/linux/shell/gtk_shell.h"
#include "support/job_history.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::string_view kPage =
    "<!doctype html><html><head><title>poll</title><script src=\"/poll.js\"></script></head>"
    "<body></body></html>";
// `poll(count)` polls that many times, 250 ms apart, then sets the title to "done <count>", or
// to "failed: <reason>".
constexpr std::string_view kPollScript = R"(
window.poll = async (count) => {
  try {
    for (let i = 0; i < count; i += 1) {
      const snapshot = await window.__WENDLE__.core.invoke('snapshot');
      if (snapshot.jobs.length !== 100) throw new Error(snapshot.jobs.length + ' jobs');
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    document.title = 'done ' + count;
  } catch (error) {
    document.title = 'failed: ' + (error.message || error);
  }
};)";

// The main loop's time outside its wait for events, on the clock and in the thread's own CPU
// time (which a loaded machine does not inflate), and its longest stretch on the clock.
struct Busy {
  Clock::time_point woke = Clock::now();
  Ms cpu_woke{0};
  Ms total{0};
  Ms cpu{0};
  Ms longest{0};
  bool counting = false;
};
Busy busy;
GPollFunc system_poll = nullptr;

Ms thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return Ms(now.tv_sec * 1e3 + now.tv_nsec / 1e6);
}

gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const auto slept = Clock::now();
  if (busy.counting) {
    const Ms stretch = slept - busy.woke;
    busy.total += stretch;
    busy.cpu += thread_cpu_time() - busy.cpu_woke;
    busy.longest = std::max(busy.longest, stretch);
  }
  const gint result = system_poll(fds, count, timeout);
  busy.woke = Clock::now();
  busy.cpu_woke = thread_cpu_time();
  return result;
}

void turn_loop_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void turn_loop_for(Ms time) {
  const auto end = Clock::now() + time;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  turn_loop_until([&] { return Clock::now() >= end; });
  g_source_remove(tick);
}

struct Figures {
  Ms total;
  Ms cpu;
  Ms longest;
};

// The busy time while `run` goes on until `done`, which is looked at least every 50 ms.
Figures measure(const std::function<void()>& run, const std::function<bool()>& done) {
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  busy = Busy{Clock::now(), thread_cpu_time(), Ms{0}, Ms{0}, Ms{0}, true};
  run();
  turn_loop_until(done);
  busy.counting = false;
  g_source_remove(tick);
  return {busy.total, busy.cpu, busy.longest};
}

}  // namespace

int main(int argc, char** argv) {
  const int polls = argc > 1 ? std::atoi(argv[1]) : 40;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  kvtest::TempDir dir;
  auto state = state::load_app_state(dir.path(), true).value();
  state->shared.jobs = bench::finished_jobs(100, true);
  const std::size_t answer_bytes = state::snapshot_text(*state).size();

  config::AppContext context = config::create_app_context(config::embedded_ui_assets());
  auto made = platform::make_shell("ru.kavitel.pollbench.p" + std::to_string(getpid()));
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  auto& shell = static_cast<platform::GtkShell&>(**made);
  app::Services services;
  services.state = state;
  services.shell = &shell;
  boost::asio::thread_pool pool(2);
  app::CommandDispatcher dispatcher(services, context.command_authority, [&pool](auto task) {
    boost::asio::post(pool, std::move(task));
  });
  int answered = 0;

  platform::ShellOptions options;
  options.window = {"poll", 1040, 780, 760, 620};
  options.origin = std::string(config::kAppOrigin);
  options.start_page = "index.html";
  options.page_scripts.assign(context.global_scripts.begin(), context.global_scripts.end());
  options.serve = [&](std::string_view url) -> platform::AssetResponse {
    const bool script = url.ends_with("/poll.js");
    return {200,
            {{"Content-Type", script ? "text/javascript" : "text/html"},
             {"Content-Security-Policy", context.config.security.csp}},
            std::string(script ? kPollScript : kPage)};
  };
  options.on_command = [&](std::string name, std::string args, platform::CommandReply reply) {
    dispatcher.invoke(std::move(name), std::move(args),
                      [&answered, reply = std::move(reply)](platform::CommandResult result) {
                        reply(std::move(result));
                        ++answered;  // counted once the reply is on its way
                      });
  };
  options.setup = [&]() -> std::expected<void, std::string> {
    shell.post_to_main([&] {
      WebKitWebView* view = shell.native_web_view();
      (void)shell.show_window();
      turn_loop_until([&] {
        const gchar* title = webkit_web_view_get_title(view);
        return title != nullptr && std::string_view(title) == "poll" &&
               !webkit_web_view_is_loading(view);
      });
      turn_loop_for(Ms(1000));
      system_poll = g_main_context_get_poll_func(nullptr);
      g_main_context_set_poll_func(nullptr, timed_poll);
      const auto run_polls = [&](int count) {
        const std::string done = "done " + std::to_string(count);
        return measure(
            [&] {
              webkit_web_view_evaluate_javascript(
                  view, ("window.poll(" + std::to_string(count) + ")").c_str(), -1, nullptr,
                  nullptr, nullptr, nullptr, nullptr);
            },
            [&] {
              const std::string title = webkit_web_view_get_title(view) ?: "";
              if (title.starts_with("failed")) {
                std::fprintf(stderr, "%s\n", title.c_str());
                std::exit(1);
              }
              return title == done;
            });
      };
      run_polls(3);  // the first polls make the texts the later ones keep
      const auto start = Clock::now();
      const int before = answered;
      const Figures polling = run_polls(polls);
      const Ms elapsed = Clock::now() - start;
      const int calls = answered - before;
      const auto end = Clock::now() + elapsed;
      const Figures idle = measure([] {}, [&] { return Clock::now() >= end; });
      double load = 0;
      if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
      }
      std::printf("snapshot answer: %.2f MB, %d polls 250 ms apart over %.1f s, load %.1f\n",
                  answer_bytes / 1e6, calls, elapsed.count() / 1000, load);
      std::printf(
          "UI thread per poll: %.2f ms CPU, %.2f ms busy on the clock; longest busy "
          "stretch %.2f ms\n",
          polling.cpu.count() / calls, polling.total.count() / calls, polling.longest.count());
      std::printf(
          "idle page over as long, per poll's share: %.2f ms CPU, %.2f ms on the clock; "
          "longest stretch %.2f ms\n",
          idle.cpu.count() / calls, idle.total.count() / calls, idle.longest.count());
      shell.request_exit(0);
    });
    return {};
  };
  auto code = shell.run(std::move(options));
  pool.join();
  if (!code) std::fprintf(stderr, "%s\n", code.error().c_str());
  return code ? *code : 1;
}
