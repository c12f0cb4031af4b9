// The shelf's page readings through a running bridge, answered once flushed, while a thread
// folds the state's journal as the watcher does:
// - four extension clients post readings of 500 rows back to back to a shelf that tracks 10,000
//   orders while a fifth asks "/v1/health" every 20 ms: readings accepted per second and the
//   latency percentiles of both;
// - one client posts one reading at a time, as the extension does, to a shelf that tracks 500 or
//   10,000 orders: a partial reading of 20 of a pickup point's rows, and its whole page of 500.
//   Latency percentiles from the request's first byte to the answer's last.
//   shelf_load [seconds of each run]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/load_figures.h"
#include "bridge/server.h"
#include "main/app_link.h"
#include "platform/clock.h"
#include "polka/shelf.h"
#include "support/http_client.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kClient = "abcdefghijklmnopabcdefghijklmnop";
const std::string kToken(64, 'a');
constexpr int kPickupPoints = 20;
constexpr int kRows = 500;
constexpr int kPosters = 4;

std::string pvz_name(int point) {
  return "ПВЗ Лесная " + std::to_string(point);
}

polka::PageSnapshot page(int point) {
  polka::PageSnapshot snapshot{
      .ready = true, .pvz = pvz_name(point), .total_rows = kRows, .pending_rows = kRows};
  for (int row = 0; row < kRows; ++row) {
    snapshot.items.push_back(
        {.id = std::to_string(point) + "-" + std::to_string(row) + "-0123456789abcdef",
         .status = "Не выполнено",
         .name = "Мяч детский надувной, диаметр 22 см, красный",
         .shelf = "Ozon Полка-" + std::to_string(row % 40),
         .remaining_seconds = 3600 + row});
  }
  return snapshot;
}

std::string body_of(const polka::PageSnapshot& snapshot) {
  json::Array items;
  for (const polka::Item& item : snapshot.items) {
    items.push_back(json::Object{{"id", item.id},
                                 {"status", item.status},
                                 {"name", item.name},
                                 {"shelf", item.shelf},
                                 {"remainingSeconds", *item.remaining_seconds}});
  }
  return json::write_compact(json::Object{{"ready", true},
                                          {"pvz", snapshot.pvz},
                                          {"totalRows", snapshot.total_rows},
                                          {"pendingRows", snapshot.pending_rows},
                                          {"items", std::move(items)}});
}

using kvbench::Figures;
using kvbench::print_figures;

// Requests on one kept connection until `end`, in turn, back to back or one every `interval`.
Figures ask(std::uint16_t port, const std::vector<std::string>& requests, Clock::time_point end,
            Clock::duration interval) {
  Figures figures;
  kvtest::Connection connection(port);
  for (auto next = Clock::now(); Clock::now() < end; next += interval) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    auto reply = connection.exchange(requests[figures.latencies_ms.size() % requests.size()]);
    figures.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply || reply->status != 200) ++figures.failures;
    if (!reply) break;
  }
  return figures;
}

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A running bridge over a fresh data folder whose shelf tracks `orders` orders, 500 for each
// pickup point, and a thread that folds the state's journal as the watcher does.
class Served {
 public:
  static std::unique_ptr<Served> open(int orders) {
    auto served = std::unique_ptr<Served>(new Served);
    if (!served->start(orders)) return nullptr;
    return served;
  }
  ~Served() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
  }

  polka::Shelf& shelf() { return *state_->shelf; }
  std::string post(const polka::PageSnapshot& snapshot) const {
    return kvtest::request_text("POST", "/v1/polka/snapshot", headers_, body_of(snapshot));
  }
  std::string get(std::string_view target) const {
    return kvtest::request_text("GET", target, headers_);
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  Served() = default;

  bool start(int orders) {
    kvtest::write_file(
        dir_ / "clients.json",
        R"([{"id":")" + kClient + R"(","name":"n","token":")" + kToken + R"(","paired_at":1}])");
    auto loaded = state::load_app_state(dir_.path(), true);
    if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), false;
    state_ = *loaded;
    for (int point = 0; point < orders / kRows; ++point) {
      (void)polka::handle_polka_snapshot(shelf(), page(point), platform::unix_now());
    }
    polka::close_polka_journal(shelf());
    services_.state = state_;
    auto server = bridge::Server::open({.state = state_,
                                        .app = app::make_app_link(services_),
                                        .port = 0,
                                        .version = "0.6.3",
                                        .own_extension_id = kClient,
                                        .now = platform::unix_now});
    if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), false;
    server_ = std::move(*server);
    serving_ = std::thread([this] { (void)server_->run(); });
    headers_ = {{"Host", "127.0.0.1:" + std::to_string(server_->port())},
                {"Origin", "chrome-extension://" + kClient},
                {"X-Kavitel-Client", kClient},
                {"Authorization", "Bearer " + kToken},
                {"Content-Type", "application/json"}};
    watcher_ = std::thread([this] {
      while (!done_) {
        polka::fold_polka_journal(shelf(), platform::unix_now());
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    return true;
  }

  kvtest::TempDir dir_;
  std::shared_ptr<state::AppState> state_;
  app::Services services_;
  std::unique_ptr<bridge::Server> server_;
  std::thread serving_;
  std::thread watcher_;
  std::atomic<bool> done_{false};
  kvtest::Headers headers_;
};

int posted_back_to_back(double seconds) {
  auto served = Served::open(kPickupPoints * kRows);
  if (!served) return 1;
  const auto end = after(seconds);
  Figures posted;
  std::mutex lock;
  std::vector<std::thread> posters;
  for (int point = 0; point < kPosters; ++point) {
    posters.emplace_back([&, point] {
      Figures mine = ask(served->port(), {served->post(page(point))}, end, {});
      std::lock_guard guard(lock);
      posted.latencies_ms.insert(posted.latencies_ms.end(), mine.latencies_ms.begin(),
                                 mine.latencies_ms.end());
      posted.failures += mine.failures;
    });
  }
  Figures health =
      ask(served->port(), {served->get("/v1/health")}, end, std::chrono::milliseconds(20));
  for (auto& poster : posters) poster.join();
  std::printf("%d clients posting %d rows among %zu orders:\n", kPosters, kRows,
              served->shelf().saved.observations.size());
  print_figures("shelf readings accepted", posted, seconds);
  print_figures("health every 20 ms", health, seconds);
  return 0;
}

// One client, one reading at a time, every 20 ms: 20 rows of the first pickup point's page,
// a different 20 each time (the page read in part), then its whole page.
int posted_one_at_a_time(int orders, double seconds) {
  auto served = Served::open(orders);
  if (!served) return 1;
  const polka::PageSnapshot whole = page(0);
  std::vector<std::string> partial;
  for (int first = 0; first < kRows; first += 20) {
    polka::PageSnapshot part = whole;
    part.items.assign(whole.items.begin() + first, whole.items.begin() + first + 20);
    partial.push_back(served->post(part));
  }
  std::printf("one client among %zu orders, a reading every 20 ms:\n",
              served->shelf().saved.observations.size());
  const auto pace = std::chrono::milliseconds(20);
  for (const auto& [name, requests] :
       {std::pair{"reading of 20 rows", partial},
        std::pair{"reading of 500 rows (whole page)", std::vector{served->post(whole)}}}) {
    const double disk_before = kvbench::bytes_to_disk();
    Figures figures = ask(served->port(), requests, after(seconds), pace);
    const double written = kvbench::bytes_to_disk() - disk_before;
    print_figures(name, figures, seconds);
    std::printf("  written to the disk: %.0f KB a reading, the watcher's folds included\n",
                written / 1024 / std::max<std::size_t>(figures.latencies_ms.size(), 1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (int failed = posted_back_to_back(seconds)) return failed;
  for (int orders : {kRows, kPickupPoints * kRows}) {
    if (int failed = posted_one_at_a_time(orders, seconds)) return failed;
  }
  return 0;
}
