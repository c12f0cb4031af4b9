// Four extension clients post shelf page readings of 500 rows back to back to a running bridge
// whose shelf tracks 10,000 orders, while a fifth asks "/v1/health" every 20 ms and a thread
// folds the state's journal as the watcher does. Prints the readings accepted per second and the
// latency percentiles of both.
//   shelf_load [seconds]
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

// Requests on one kept connection until `end`, back to back or one every `interval`.
Figures ask(std::uint16_t port, const std::string& request, Clock::time_point end,
            Clock::duration interval) {
  Figures figures;
  kvtest::Connection connection(port);
  for (auto next = Clock::now(); Clock::now() < end; next += interval) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    auto reply = connection.exchange(request);
    figures.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply || reply->status != 200) ++figures.failures;
    if (!reply) break;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  kvtest::TempDir dir;
  kvtest::write_file(dir / "clients.json", R"([{"id":")" + kClient + R"(","name":"n","token":")" +
                                               kToken + R"(","paired_at":1}])");
  auto loaded = state::load_app_state(dir.path(), true);
  if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), 1;
  polka::Shelf& shelf = *(*loaded)->shelf;
  for (int point = 0; point < kPickupPoints; ++point) {
    (void)polka::handle_polka_snapshot(shelf, page(point), platform::unix_now());
  }
  polka::close_polka_journal(shelf);

  app::Services services{.state = *loaded};
  auto server = bridge::Server::open({.state = *loaded,
                                      .app = app::make_app_link(services),
                                      .port = 0,
                                      .version = "0.6.3",
                                      .own_extension_id = kClient,
                                      .now = platform::unix_now});
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  std::thread serving([&] { (void)(*server)->run(); });
  const std::uint16_t port = (*server)->port();
  const kvtest::Headers headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                                   {"Origin", "chrome-extension://" + kClient},
                                   {"X-Kavitel-Client", kClient},
                                   {"Authorization", "Bearer " + kToken},
                                   {"Content-Type", "application/json"}};

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      polka::fold_polka_journal(shelf, platform::unix_now());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  Figures posted;
  std::mutex lock;
  std::vector<std::thread> posters;
  for (int point = 0; point < kPosters; ++point) {
    posters.emplace_back([&, point] {
      const std::string request =
          kvtest::request_text("POST", "/v1/polka/snapshot", headers, body_of(page(point)));
      Figures mine = ask(port, request, end, {});
      std::lock_guard guard(lock);
      posted.latencies_ms.insert(posted.latencies_ms.end(), mine.latencies_ms.begin(),
                                 mine.latencies_ms.end());
      posted.failures += mine.failures;
    });
  }
  Figures health = ask(port, kvtest::request_text("GET", "/v1/health", headers), end,
                       std::chrono::milliseconds(20));
  for (auto& poster : posters) poster.join();
  done = true;
  watcher.join();
  std::printf("%d clients posting %d rows among %zu orders:\n", kPosters, kRows,
              shelf.saved.observations.size());
  print_figures("shelf readings accepted", posted, seconds);
  print_figures("health every 20 ms", health, seconds);
  (*server)->stop();
  serving.join();
  return 0;
}
