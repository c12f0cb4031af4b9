// First the bridge's memory per connection held by another process ("--hold"): connections
// that send nothing, and connections that each send a 7 KB pairing head and 8000 of the 8192
// bytes it declares. Then loads a running bridge from several clients at once and prints
// requests per second and latency percentiles for "/v1/health" and for "/v1/print" over a list of
// 500 jobs, and for
// "/v1/health" while a flood of idle connections is held open. Then two floods of a local
// attacker, each for at least 10 s: 300 connections that send a pairing head declaring 8000
// bytes and one byte of it, reopened as soon as answered, and 1500 connections asking
// "/v1/health" back to back; meanwhile "/v1/health" is asked on a new connection every 200 ms and
// a paired client prints labels one after another, each on a new connection. Then floods past
// the connection limit, for at least 12 s: four processes (this program started again with
// "--silent-flood") each holding 4,800 connections that send nothing, all reopened every 3 s;
// and 4 × 4,000 against the connections a 512-descriptor limit leaves room for; meanwhile
// "/v1/health" every 200 ms as before and a paired client printing a label every 200 ms on one
// kept-alive connection. Last, "/v1/health"
// from one client while another admits labels back to back, over 500 plain jobs in "jobs.json"
// and over 500 pictured ones; the labels are started and finished as the print worker does.
//   bridge_load [seconds per scenario]
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/load_figures.h"
#include "bridge/server.h"
#include "platform/random.h"
#include "platform/sockets.h"
#include "state/app_state.h"
#include "support/http_client.h"
#include "support/job_history.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kClient = "abcdefghijklmnopabcdefghijklmnop";
const std::string kToken(64, 'a');

using kvbench::Figures;
using kvbench::print_figures;

// Raises this process's descriptor limit to fit `count` connections (past the hard limit when
// the process may).
bool fit_descriptors(int count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, count + 64);
  limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// One process of a silent flood: `count` connections to the port that send nothing, all closed
// and opened again every 3 s, for `seconds`. Its descriptor limit is raised to fit them.
int silent_flood(std::uint16_t port, int count, double seconds) {
  if (!fit_descriptors(count)) return 1;
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port);
  std::vector<boost::asio::ip::tcp::socket> sockets;
  for (int i = 0; i < count; ++i) sockets.emplace_back(io);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    for (auto& socket : sockets) {
      boost::system::error_code ignored;
      socket.close(ignored);
      socket.async_connect(server, [](boost::system::error_code) {});
    }
    io.restart();
    io.run_for(std::min<Clock::duration>(std::chrono::seconds(3), end - Clock::now()));
  }
  return 0;
}

// The head of a pairing request padded to about 7 KB, declaring 8192 bytes, and 8000 of them:
// a connection that holds as much as the gate lets it before the body stalls.
std::string full_stalled_request(std::uint16_t port) {
  std::string head = kvtest::request_text("POST", "/v1/pair",
                                          {{"Host", "127.0.0.1:" + std::to_string(port)},
                                           {"X-Kavitel-Client", kClient},
                                           {"Content-Type", "application/json"},
                                           {"Content-Length", "8192"},
                                           {"X-Pad", std::string(6900, 'p')}});
  return head + "{" + std::string(7999, ' ');
}

// Holds `count` connections to the port, each having sent `request`, and writes "ready" on its
// output once all have; ends after `seconds`.
int hold_connections(std::uint16_t port, int count, const std::string& request, double seconds) {
  if (!fit_descriptors(count)) return 1;
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), port});
    if (!request.empty()) boost::asio::write(sockets.back(), boost::asio::buffer(request));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // unless ended sooner
  return 0;
}

// The bytes the program holds on its heap, every thread's arena included; and in memory.
struct Held {
  double heap = -1;
  double resident = 0;
};
Held memory_held() {
  const struct mallinfo2 info = mallinfo2();
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return {double(info.uordblks + info.hblkhd), double(resident) * sysconf(_SC_PAGESIZE)};
}

// Starts this program again with `mode` and three arguments, its output on `out` when given.
pid_t start_self(const char* program, const char* mode, std::uint16_t port, int count,
                 const std::string& last, int out = -1) {
  const pid_t child = fork();
  if (child == 0) {
    if (out >= 0) dup2(out, 1);
    const std::string args[] = {std::to_string(port), std::to_string(count), last};
    execl(program, program, mode, args[0].c_str(), args[1].c_str(), args[2].c_str(), nullptr);
    _exit(127);
  }
  return child;
}

// A running bridge and a print worker without a printer over a history of 500 jobs; with
// `pictured`, each job and the labels' profile carry the same picture.
class Load {
 public:
  // The server's heap per connection held by another process, each having sent `kind`
  // ("silent": nothing; "full": `full_stalled_request`), once the server has read them.
  void memory_per_connection(const char* program, int count, const char* kind) {
    const Held before = memory_held();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t holder = start_self(program, "--hold", port(), count, kind, out[1]);
    close(out[1]);
    char ready = 0;
    const bool held = read(out[0], &ready, 1) == 1;
    close(out[0]);
    // The server has read what was sent once its heap stops growing.
    Held after = memory_held();
    for (Held last{}; after.heap != last.heap;) {
      last = after;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      after = memory_held();
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::printf("%-34s %s %d: per connection heap %.1f KiB, resident %.1f KiB\n",
                "held connections", held ? kind : "(not held)", count,
                (after.heap - before.heap) / count / 1024,
                (after.resident - before.resident) / count / 1024);
  }

  explicit Load(bool pictured = false, bridge::Limits limits = {}) {
    kvtest::write_file(dir_ / "settings.json", R"({"printer":"Этикетки"})");
    kvtest::write_file(
        dir_ / "clients.json",
        R"([{"id":")" + kClient + R"(","name":"n","token":")" + kToken + R"(","paired_at":1}])");
    bench::write_history(dir_.path(), 500, pictured);
    auto loaded = state::load_app_state(dir_.path(), true);
    if (!loaded) throw std::runtime_error(loaded.error());
    state_ = *loaded;
    if (pictured) {
      std::lock_guard lock(state_->main_lock);
      state_->shared.settings.profiles.ozon.artwork = bench::large_artwork();
    }
    bridge::Context context{state_, nullptr, 0, "0.6.3", kClient, {}};
    auto opened = bridge::Server::open(std::move(context), limits);
    if (!opened) throw std::runtime_error(opened.error());
    server_ = std::move(*opened);
    serving_ = std::thread([this] { (void)server_->run(); });
    worker_ = std::thread([this] { finish_jobs(); });
  }

  ~Load() {
    stop_ = true;
    state_->jobs_changed.notify_all();
    worker_.join();
    server_->stop();
    serving_.join();
  }

  std::string health() const { return kvtest::request_text("GET", "/v1/health", headers()); }
  std::string print() const {
    std::string id = platform::uuid_v4();
    return kvtest::request_text(
        "POST", "/v1/print", headers(),
        R"({"id":")" + id + R"(","value":")" + id.substr(0, 8) + R"(","code":"","source":"ozon"})");
  }

  // `clients` connections, each sending `make()` requests back to back, or one every
  // `interval` when it is given.
  // Connections that are opened and then send nothing, as a local flood would.
  std::vector<boost::asio::ip::tcp::socket> idle_connections(boost::asio::io_context& io,
                                                             int count) const {
    std::vector<boost::asio::ip::tcp::socket> sockets;
    for (int i = 0; i < count; ++i) {
      sockets.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), server_->port()});
    }
    return sockets;
  }

  std::uint16_t port() const { return server_->port(); }

  // Health on a new connection every 200 ms, and labels printed back to back, each on a new
  // connection, while `flood` runs; the share of health answers within 1 s and the labels.
  template <typename Attack>
  void under_flood(const char* name, double seconds, Attack attack) {
    std::atomic<bool> done{false};
    std::thread attacker([&] { attack(done); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood is up
    std::size_t labels = 0;
    std::thread printer([&] {
      while (!done) {
        auto reply = kvtest::Connection(port()).exchange(print());
        if (reply && reply->status == 200) ++labels;
      }
    });
    Figures health = health_every_200ms(seconds);
    done = true;
    printer.join();
    attacker.join();
    print_health(name, health, "labels " + std::to_string(labels));
  }

  // The same beside a flood of `processes` × `count` connections that send nothing, each process
  // closing and opening all of its own again every 3 s, while a paired client prints a label
  // every 200 ms on one kept-alive connection: how many of its labels were answered, and the
  // slowest.
  void under_silent_flood(const char* program, int processes, int count, double seconds,
                          const std::string& limit) {
    std::vector<pid_t> attackers;
    for (int i = 0; i < processes; ++i) {
      attackers.push_back(
          start_self(program, "--silent-flood", port(), count, std::to_string(seconds + 1)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood is up
    std::atomic<bool> done{false};
    std::size_t sent = 0, answered = 0;
    double slowest_ms = 0;
    std::thread printer([&] {
      kvtest::Connection connection(port());
      for (auto next = Clock::now(); !done; next += std::chrono::milliseconds(200)) {
        std::this_thread::sleep_until(next);
        auto start = Clock::now();
        ++sent;
        auto reply = connection.exchange(print());
        if (!reply || reply->status != 200) break;
        ++answered;
        slowest_ms = std::max(
            slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
    Figures health = health_every_200ms(seconds);
    done = true;
    printer.join();
    for (pid_t attacker : attackers) waitpid(attacker, nullptr, 0);
    char labels[96];
    std::snprintf(labels, sizeof labels, "kept-alive labels %zu of %zu (max %.1f ms)", answered,
                  sent, slowest_ms);
    const std::string name = std::to_string(processes) + " x " + std::to_string(count) +
                             " silent, reopened every 3 s, " + limit;
    print_health(name.c_str(), health, labels);
  }

  // "/v1/health" from one client while another admits labels back to back on its own
  // connection.
  void health_while_labels(const char* name, double seconds) {
    std::atomic<bool> done{false};
    std::size_t labels = 0;
    std::thread printer([&] {
      kvtest::Connection connection(port());
      while (!done) {
        auto reply = connection.exchange(print());
        if (!reply || reply->status != 200) break;
        ++labels;
      }
    });
    print_figures(name, run(1, seconds, [&] { return health(); }), seconds);
    done = true;
    printer.join();
    std::printf("%-34s %8.1f labels/s\n", "  labels admitted meanwhile", labels / seconds);
  }

  // "/v1/health" on a new connection every 200 ms for `seconds`.
  Figures health_every_200ms(double seconds) {
    Figures health;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(200)) {
      std::this_thread::sleep_until(next);
      auto start = Clock::now();
      auto reply = kvtest::Connection(port()).exchange(this->health());
      health.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!reply || reply->status != 200) ++health.failures;
    }
    return health;
  }

  static void print_health(const char* name, Figures health, const std::string& labels) {
    auto& all = health.latencies_ms;
    std::sort(all.begin(), all.end());
    std::size_t in_time =
        std::count_if(all.begin(), all.end(), [](double ms) { return ms <= 1000; }) -
        std::min(health.failures, all.size());
    std::printf("%-34s health within 1 s %5.1f %% (p50 %6.2f ms, max %7.1f ms), %s\n", name,
                100.0 * in_time / std::max<std::size_t>(all.size(), 1),
                all.empty() ? 0.0 : all[all.size() / 2], all.empty() ? 0.0 : all.back(),
                labels.c_str());
  }

  template <typename Make>
  Figures run(int clients, double seconds, Make make, Clock::duration interval = {}) {
    Figures all;
    std::mutex lock;
    std::vector<std::thread> threads;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        Figures mine;
        kvtest::Connection connection(server_->port());
        auto next = Clock::now() + interval * i / clients;
        while (Clock::now() < end) {
          if (interval.count()) std::this_thread::sleep_until(next), next += interval;
          std::string request = make();
          auto start = Clock::now();
          auto reply = connection.exchange(request);
          mine.latencies_ms.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (!reply || reply->status != 200) ++mine.failures;
          if (!reply) break;
        }
        std::lock_guard guard(lock);
        all.latencies_ms.insert(all.latencies_ms.end(), mine.latencies_ms.begin(),
                                mine.latencies_ms.end());
        all.failures += mine.failures;
      });
    }
    for (auto& thread : threads) thread.join();
    return all;
  }

 private:
  kvtest::Headers headers() const {
    return {{"Host", "127.0.0.1:" + std::to_string(server_->port())},
            {"Origin", "chrome-extension://" + kClient},
            {"X-Kavitel-Client", kClient},
            {"Authorization", "Bearer " + kToken},
            {"Content-Type", "application/json"}};
  }

  // The print worker's start and finish of every label, without a printer; at the end it
  // takes any job so that it stops waiting.
  void finish_jobs() {
    const auto choose = [this](const state::Settings&,
                               std::span<const state::Job> jobs) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].status == state::JobStatus::queued) return i;
      }
      if (stop_ && !jobs.empty()) return 0;
      return std::nullopt;
    };
    while (!stop_) {
      auto job = state::start_next_job(*state_, choose);
      if (job) {
        state::finish_job(*state_, job->request.id, state::JobStatus::submitted,
                          "Передано в очередь Windows · задание 1");
      }
    }
  }

  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<bridge::Server> server_;
  std::thread serving_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
};

// `count` connections, each sending `request` and reading until the server answers or closes;
// then a POST opens its connection again, a GET asks again on the same one; until `done`.
class Flood {
 public:
  Flood(std::uint16_t port, std::string request, const std::atomic<bool>& done)
      : endpoint_(boost::asio::ip::address_v4::loopback(), port),
        request_(std::move(request)),
        done_(done) {}

  void run(int count) {
    for (int i = 0; i < count; ++i) {
      slots_.push_back(std::make_unique<Slot>(io_));
      open(*slots_.back());
    }
    while (!done_) io_.run_for(std::chrono::milliseconds(100));
  }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Slot {
    explicit Slot(boost::asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 4096> buffer{};
  };

  void open(Slot& slot) {
    if (done_) return;
    boost::system::error_code ignored;
    slot.socket.close(ignored);
    slot.socket.async_connect(endpoint_, [this, &slot](boost::system::error_code ec) {
      if (ec) return open(slot);
      send(slot);
    });
  }

  void send(Slot& slot) {
    boost::asio::async_write(slot.socket, boost::asio::buffer(request_),
                             [this, &slot](boost::system::error_code ec, std::size_t) {
                               if (ec) return open(slot);
                               wait_for_answer(slot);
                             });
  }

  void wait_for_answer(Slot& slot) {
    slot.socket.async_read_some(boost::asio::buffer(slot.buffer),
                                [this, &slot](boost::system::error_code ec, std::size_t) {
                                  if (ec || request_.starts_with("POST") || done_) {
                                    return open(slot);
                                  }
                                  send(slot);
                                });
  }

  boost::asio::io_context io_;
  tcp::endpoint endpoint_;
  std::string request_;
  const std::atomic<bool>& done_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--silent-flood") {
    return silent_flood(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  }
  if (argc == 5 && std::string_view(argv[1]) == "--hold") {
    const std::uint16_t port = std::atoi(argv[2]);
    const std::string request =
        std::string_view(argv[4]) == "full" ? full_stalled_request(port) : "";
    return hold_connections(port, std::atoi(argv[3]), request, 30);
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  platform::raise_open_file_limit();
  {
    Load held(false, {.idle = std::chrono::seconds(600), .read = std::chrono::seconds(600)});
    held.memory_per_connection(argv[0], 2000, "silent");
    held.memory_per_connection(argv[0], 2000, "full");
  }
  Load load;
  auto health = [&] { return load.health(); };
  auto print = [&] { return load.print(); };
  print_figures("health, 8 clients flat out", load.run(8, seconds, health), seconds);
  print_figures("print, 5 clients, 50 req/s in all",
                load.run(5, seconds, print, std::chrono::milliseconds(100)), seconds);
  print_figures("print, 8 clients flat out", load.run(8, seconds, print), seconds);
  boost::asio::io_context io;
  auto idle = load.idle_connections(io, 3000);
  print_figures("health, 1 client, 3000 idle held", load.run(1, seconds, health), seconds);
  idle.clear();

  const double flood_seconds = std::max(seconds, 10.0);
  const std::string host = "127.0.0.1:" + std::to_string(load.port());
  const std::string stalled = kvtest::request_text("POST", "/v1/pair",
                                                   {{"Host", host},
                                                    {"X-Kavitel-Client", kClient},
                                                    {"Content-Type", "application/json"},
                                                    {"Content-Length", "8000"}}) +
                              "{";
  load.under_flood("300 stalled bodies, reopened", flood_seconds,
                   [&](auto& done) { Flood(load.port(), stalled, done).run(300); });
  load.under_flood("1500 connections asking health", flood_seconds,
                   [&](auto& done) { Flood(load.port(), load.health(), done).run(1500); });
  load.under_silent_flood(argv[0], 4, 4800, std::max(seconds, 12.0),
                          std::to_string(platform::open_file_limit()) + " descriptors");
  // As a 512-descriptor limit leaves room for: nearly every connection taken closes another.
  Load(false, {.connections = bridge::connections_allowed(512)})
      .under_silent_flood(argv[0], 4, 4000, std::max(seconds, 12.0), "512 descriptors");

  Load(false).health_while_labels("health while labels, plain", seconds);
  Load(true).health_while_labels("health while labels, pictured", seconds);
  return 0;
}
