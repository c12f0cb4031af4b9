// Loads a running bridge from several clients at once and prints requests per second and
// latency percentiles for "/v1/health" and for "/v1/print" over a list of 500 jobs, and for
// "/v1/health" while a flood of idle connections is held open. Then two floods of a local
// attacker, each for at least 10 s: 300 connections that send a pairing head declaring 8000
// bytes and one byte of it, reopened as soon as answered, and 1500 connections asking
// "/v1/health" back to back; meanwhile "/v1/health" is asked on a new connection every 200 ms and
// a paired client prints labels one after another, each on a new connection. Last, "/v1/health"
// from one client while another admits labels back to back, over 500 plain jobs in "jobs.json"
// and over 500 pictured ones; the labels are started and finished as the print worker does.
//   bridge_load [seconds per scenario]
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

// A running bridge and a print worker without a printer over a history of 500 jobs; with
// `pictured`, each job and the labels' profile carry the same picture.
class Load {
 public:
  explicit Load(bool pictured = false) {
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
    auto opened = bridge::Server::open(std::move(context));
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
    Figures health;
    std::size_t labels = 0;
    std::thread printer([&] {
      while (!done) {
        auto reply = kvtest::Connection(port()).exchange(print());
        if (reply && reply->status == 200) ++labels;
      }
    });
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(200)) {
      std::this_thread::sleep_until(next);
      auto start = Clock::now();
      auto reply = kvtest::Connection(port()).exchange(this->health());
      health.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!reply || reply->status != 200) ++health.failures;
    }
    done = true;
    printer.join();
    attacker.join();
    auto& all = health.latencies_ms;
    std::sort(all.begin(), all.end());
    std::size_t in_time =
        std::count_if(all.begin(), all.end(), [](double ms) { return ms <= 1000; }) -
        std::min(health.failures, all.size());
    std::printf("%-34s health within 1 s %5.1f %% (p50 %6.2f ms, max %7.1f ms), labels %zu\n", name,
                100.0 * in_time / std::max<std::size_t>(all.size(), 1),
                all.empty() ? 0.0 : all[all.size() / 2], all.empty() ? 0.0 : all.back(), labels);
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
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  platform::raise_open_file_limit();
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

  Load(false).health_while_labels("health while labels, plain", seconds);
  Load(true).health_while_labels("health while labels, pictured", seconds);
  return 0;
}
