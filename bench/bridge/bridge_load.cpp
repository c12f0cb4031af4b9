// Loads a running bridge from several clients at once and prints requests per second and
// latency percentiles for "/v1/health" and for "/v1/print" over a list of 500 jobs, and for
// "/v1/health" while a flood of idle connections is held open.
//   bridge_load [seconds per scenario]
#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.h"
#include "platform/random.h"
#include "platform/sockets.h"
#include "state/app_state.h"
#include "support/http_client.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kClient = "abcdefghijklmnopabcdefghijklmnop";
const std::string kToken(64, 'a');

struct Figures {
  std::vector<double> latencies_ms;
  std::size_t failures = 0;
};

void print_figures(const char* name, Figures figures, double seconds) {
  auto& all = figures.latencies_ms;
  std::sort(all.begin(), all.end());
  auto at = [&](double share) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(share * all.size()))];
  };
  std::printf("%-34s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %zu\n", name,
              all.size() / seconds, at(0.5), at(0.99), all.empty() ? 0.0 : all.back(),
              figures.failures);
}

class Load {
 public:
  Load() {
    kvtest::write_file(dir_ / "settings.json", R"({"printer":"Этикетки"})");
    kvtest::write_file(
        dir_ / "clients.json",
        R"([{"id":")" + kClient + R"(","name":"n","token":")" + kToken + R"(","paired_at":1}])");
    auto loaded = state::load_app_state(dir_.path(), true);
    if (!loaded) throw std::runtime_error(loaded.error());
    state_ = *loaded;
    fill_jobs(500);
    bridge::Context context{state_, nullptr, 0, "0.6.3", kClient, {}};
    auto opened = bridge::Server::open(std::move(context));
    if (!opened) throw std::runtime_error(opened.error());
    server_ = std::move(*opened);
    serving_ = std::thread([this] { (void)server_->run(); });
    worker_ = std::thread([this] { finish_jobs(); });
  }

  ~Load() {
    stop_ = true;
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

  void fill_jobs(int count) {
    std::lock_guard lock(state_->main_lock);
    for (int i = 0; i < count; ++i) {
      state::Job job;
      job.request = {platform::uuid_v4(), "A-" + std::to_string(i), "", "ozon", 1, std::nullopt};
      job.status = state::JobStatus::submitted;
      job.detail = "Отправлено на принтер.";
      state_->shared.jobs.push_back(job);
    }
  }

  // Stands in for the print worker, so that the queue limit never refuses the load.
  void finish_jobs() {
    while (!stop_) {
      {
        std::lock_guard lock(state_->main_lock);
        for (state::Job& job : state_->shared.jobs) {
          if (job.status == state::JobStatus::queued) job.status = state::JobStatus::submitted;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<bridge::Server> server_;
  std::thread serving_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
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
  return 0;
}
