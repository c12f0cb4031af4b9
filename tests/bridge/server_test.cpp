// The server around the gate: silent and slow clients, connection reuse, a taken port.
#ifndef _WIN32
#include <sys/resource.h>

#include "support/killed_child.h"
#endif

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "bridge/fixture.h"
#include "platform/sockets.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

class ServerTest : public BridgeTest {
 protected:
  // A connection to the port once a listener is bound there again.
  std::unique_ptr<Connection> connect_once_bound() {
    for (;;) {
      try {
        return std::make_unique<Connection>(port);
      } catch (const boost::system::system_error&) {  // refused: not bound yet
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  std::string error_line() {
    std::lock_guard lock(state->main_lock);
    return state->shared.bridge_error;
  }
  std::string health_request() const {
    return request_text("GET", "/v1/health", {{"Host", host()}, {"X-Kavitel-Client", kOwnId}});
  }
  // A pairing request that declares a body and sends one byte of it, as a flood sends them.
  std::string stalled_pairing() const {
    return request_text("POST", "/v1/pair",
                        {{"Host", host()},
                         {"X-Kavitel-Client", kOtherId},
                         {"Content-Type", "application/json"},
                         {"Content-Length", "8000"}}) +
           "{";
  }
};

// The time-outs are long here so that the answer cannot come from the silent client being dropped.
TEST_F(ServerTest, SilentClientsHoldUpNoOne) {
  start("", "", {.idle = 60s, .read = 60s});
  Connection silent(port);
  Connection half_head(port);
  half_head.send_raw("GET /v1/health HTTP/1.1\r\nHost: ");
  Connection half_body(port);
  half_body.send_raw(request_text("POST", "/v1/pair",
                                  {{"Host", host()},
                                   {"X-Kavitel-Client", kOwnId},
                                   {"Content-Type", "application/json"},
                                   {"Content-Length", "100"}}) +
                     "{\"code\"");

  Connection other(port);
  auto reply = other.exchange(health_request());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(ServerTest, SilentClientIsDroppedAfterTheTimeOut) {
  start("", "", {.idle = 200ms});
  Connection silent(port);
  EXPECT_TRUE(silent.closed_by_server());
  Connection other(port);
  EXPECT_TRUE(other.exchange(health_request()));
}

TEST_F(ServerTest, ConnectionServesRequestsInTurn) {
  start();
  Connection connection(port);
  for (int i = 0; i < 3; ++i) {
    auto reply = connection.exchange(health_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // Both requests in one write: answered in order.
  connection.send_raw(health_request() + request_text("GET", "/v1/health", {{"Host", host()}}));
  EXPECT_EQ(connection.receive()->status, 200);
  EXPECT_EQ(connection.receive()->status, 403);
}

// A client that asks to close (or speaks HTTP/1.0 without asking to keep the connection) gets
// its answer, then the connection ends, whether its request carried a body or not.
TEST_F(ServerTest, ConnectionThatAsksToCloseEndsAfterItsAnswer) {
  start("", "", {.idle = 600s});  // the end cannot come from the wait for a next head
  Headers post = extension_headers("");
  post.emplace_back("Connection", "close");
  const std::string requests[] = {
      request_text("GET", "/v1/health",
                   {{"Host", host()}, {"X-Kavitel-Client", kOwnId}, {"Connection", "close"}}),
      request_text("POST", "/v1/pair", post, R"({"code":"1","name":"n"})"),
      "GET /v1/health HTTP/1.0\r\nHost: " + host() + "\r\nX-Kavitel-Client: " + kOwnId + "\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    Connection connection(port);
    auto reply = connection.exchange(request);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->status, 0);
    EXPECT_TRUE(connection.closed_by_server());
  }
}

// "Sun, 06 Nov 1994 08:49:37 GMT": English names whatever the locale, the time in UTC.
TEST_F(ServerTest, DateIsTheHttpFormOfTheTimeInUtc) {
  start();
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto reply = Connection(port).exchange(health_request());
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(reply);
  const std::string date = reply->header("Date").value_or("");
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(date.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", weekday, &day, month, &year,
                        &hour, &minute, &second),
            7)
      << date;
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string weekdays = "SunMonTueWedThuFriSat";
  ASSERT_EQ(months.find(month) % 3, 0u) << date;
  const std::chrono::sys_days days = std::chrono::year_month_day(
      std::chrono::year(year), std::chrono::month(months.find(month) / 3 + 1),
      std::chrono::day(day));
  const auto at =
      days + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  EXPECT_LE(before, at) << date;
  EXPECT_LE(at, after) << date;
  EXPECT_EQ(weekdays.substr(std::chrono::weekday(days).c_encoding() * 3, 3), weekday) << date;
  EXPECT_EQ(date.size(), std::string_view("Sun, 06 Nov 1994 08:49:37 GMT").size()) << date;
}

TEST_F(ServerTest, UnreadBodyEndsTheConnection) {
  start();
  Connection connection(port);
  auto reply = connection.exchange(request_text(
      "POST", "/v1/print",
      {{"Host", host()}, {"X-Kavitel-Client", kOwnId}, {"Content-Type", "application/json"}},
      "{\"value\":\"GET /v1/health HTTP/1.1\"}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(ServerTest, ContinueIsSentBeforeTheBodyIsRead) {
  start();
  Connection connection(port);
  std::string body = R"({"code":"1","name":"n"})";
  connection.send_raw(request_text("POST", "/v1/pair",
                                   {{"Host", host()},
                                    {"X-Kavitel-Client", kOwnId},
                                    {"Content-Type", "application/json"},
                                    {"Expect", "100-continue"},
                                    {"Content-Length", std::to_string(body.size())}}));
  EXPECT_EQ(connection.receive()->status, 100);
  connection.send_raw(body);
  auto reply = connection.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body,
            R"({"error":"Код не подходит или истёк. Получите новый код в приложении."})");
}

// The sender of a head that cannot be read gets the sentence, then the connection ends; the
// extension can read it when the headers it did send pass the gate.
TEST_F(ServerTest, UnreadableHeadIsAnsweredThenClosed) {
  start();
  const std::string get = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n";
  std::string extension;
  for (const auto& [name, value] : extension_headers("t"))
    extension += name + ": " + value + "\r\n";
  const std::string post = "POST /v1/print HTTP/1.1\r\n" + extension;
  struct Case {
    std::string bytes;
    bool cors;
  };
  const Case cases[] = {
      {get + "Content-Length: x\r\n\r\n", false},
      {get + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n", false},  // past 8 KiB
      {"GET /v1/health HTTP/1.1\nHost: " + host() + "\n\n", false},    // bare line feeds
      {post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", true},
      {post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", true},
      // A coding other than chunked last: the body's end cannot be known, whatever the length.
      {post + "Content-Length: 2\r\nTransfer-Encoding: xchunked\r\n\r\n{}", true},
      {post + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", true},
      {post + "Transfer-Encoding: chunked, identity\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
      {get + "Transfer-Encoding: identity\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 120));
    Connection broken(port);
    auto reply = broken.exchange(c.bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, R"({"error":"Не удалось прочитать запрос."})");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"),
              c.cors ? std::optional(origin()) : std::nullopt);
    EXPECT_TRUE(broken.closed_by_server());
  }
  Connection other(port);
  EXPECT_TRUE(other.exchange(health_request()));
  // Chunked last: a body whose end is known, without a declared length, as the gate refuses.
  Connection chunked(port);
  auto refused = chunked.exchange("POST /v1/pair HTTP/1.1\r\n" + extension +
                                  "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

// A body that stops arriving is answered when the time is up, and the connection ends.
TEST_F(ServerTest, StalledBodyIsAnsweredThenClosed) {
  start("", "", {.idle = 60s, .read = 200ms});
  Connection stalled(port);
  Headers headers = extension_headers("");
  headers.emplace_back("Content-Length", "100");
  auto reply = stalled.exchange(request_text("POST", "/v1/pair", headers) + "{\"code\"");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"({"error":"Не удалось прочитать запрос."})");
  EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), origin());
  EXPECT_TRUE(stalled.closed_by_server());
}

// Hundreds of stalled bodies that need no token hold up neither "/v1/health" nor a paired
// client's label, whatever the descriptor limit leaves room for.
TEST_F(ServerTest, StalledBodiesHoldUpNeitherHealthNorAPairedClient) {
  start("", R"({"printer":"Этикетки"})", {.idle = 600s, .read = 600s});
  const std::string token = pair();
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<Connection>(port));
    stalled.back()->send_raw(stalled_pairing());
  }
  Connection health(port);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(health.exchange(health_request())->status, 200);
  Reply label = call("POST", "/v1/print", extension_headers(token),
                     R"({"id":"6f1c2b9e-0000-4000-8000-000000000001","value":"A-12",)"
                     R"("code":"123","source":"ozon"})");
  EXPECT_EQ(label.status, 200) << label.body;
  // The stalled ones are still open: none had to give way.
  stalled.back()->send_raw(std::string(7999, ' '));
  EXPECT_EQ(stalled.back()->receive()->status, 400);
}

// While labels wait for the disk (the job list's commit held, as during a sync), health,
// status and pairing are answered; the labels are answered once the commit goes on, each only
// when it is on the disk, in the order they came.
TEST_F(ServerTest, LabelsWaitingForTheDiskHoldUpNoOtherRoute) {
  start("", R"({"printer":"Этикетки"})");
  const std::string token = pair();
  const auto label = [&](int n) {
    return request_text("POST", "/v1/print", extension_headers(token),
                        R"({"id":"label-)" + std::to_string(n) + R"(","value":"A-)" +
                            std::to_string(n) + R"(","code":"","source":"ozon"})");
  };
  std::vector<std::unique_ptr<Connection>> labels;
  std::unique_lock commit(state->job_commit_lock);
  for (int n = 0; n < 3; ++n) {
    labels.push_back(std::make_unique<Connection>(port));
    labels.back()->send_raw(label(n));
    EXPECT_EQ(Connection(port).exchange(health_request())->status, 200);
    EXPECT_EQ(call("GET", "/v1/status", extension_headers(token)).status, 200);
    auto code = bridge::issue_pairing_code(*state, clock.load());
    EXPECT_EQ(call("POST", "/v1/pair", extension_headers("", kOtherId),
                   R"({"code":")" + code.code + R"(","name":"Другой"})")
                  .status,
              200);
  }
  commit.unlock();
  for (int n = 0; n < 3; ++n) {
    auto reply = labels[n]->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    auto stored = state::read_stored_jobs(dir.path());
    ASSERT_TRUE(stored && *stored);
    ASSERT_GT((*stored)->size(), std::size_t(n)) << "answered before it was on the disk";
    EXPECT_EQ((**stored)[n].request.id, "label-" + std::to_string(n));
  }
}

// A shelf page's reading waits for its sync aside like a label: health and status are answered
// meanwhile.
TEST_F(ServerTest, ShelfReadingsWaitingForTheDiskHoldUpNoOtherRoute) {
  start();
  const std::string token = pair();
  Connection reading(port);
  std::unique_lock syncing(app->sync);
  reading.send_raw(request_text("POST", "/v1/polka/snapshot", extension_headers(token), "{}"));
  EXPECT_EQ(Connection(port).exchange(health_request())->status, 200);
  EXPECT_EQ(call("GET", "/v1/status", extension_headers(token)).status, 200);
  syncing.unlock();
  auto reply = reading.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
}

// When connections run short, the unpaired ones give way, the longest stalled first; a paired
// client's connection stays, however long it has waited.
TEST_F(ServerTest, PairedClientsKeepTheirConnectionsWhenConnectionsRunShort) {
  start("", "", {.idle = 600s, .read = 600s, .connections = 8});
  const std::string token = pair();
  Connection paired(port);
  ASSERT_EQ(paired.exchange(request_text("GET", "/v1/status", extension_headers(token)))->status,
            200);
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<Connection>(port));
    stalled.back()->send_raw(stalled_pairing());
  }
  EXPECT_EQ(Connection(port).exchange(health_request())->status, 200);
  EXPECT_TRUE(stalled.front()->closed_by_server());
  auto again = paired.exchange(request_text("GET", "/v1/status", extension_headers(token)));
  ASSERT_TRUE(again) << "the paired client's connection was closed";
  EXPECT_EQ(again->status, 200);
}

#ifndef _WIN32  // the descriptor limit, the socket tables and epoll's order are Linux's
// Thousands of connections that send nothing: the server keeps only its limit of them, closing
// the longest idle first, and a client that comes after them is still answered.
TEST_F(ServerTest, FloodOfIdleConnectionsLeavesRoomForAClient) {
  platform::raise_open_file_limit();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t flood = std::min<std::size_t>(3000, limit.rlim_cur - 400);
  const bridge::Limits limits{.idle = 600s, .read = 600s, .connections = 256};
  ASSERT_GT(flood, limits.connections * 2);
  start("", "", limits);

  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (std::size_t i = 0; i < flood; ++i) {
    idle.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), port});
  }
  Connection client(port);
  auto reply = client.exchange(health_request());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  // Every idle connection came before the client, so each has been taken and all but the
  // limit closed by now; the oldest went first.
  std::vector<bool> closed;
  for (auto& socket : idle) {
    socket.non_blocking(true);
    char byte;
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(&byte, 1), ec);
    closed.push_back(ec == boost::asio::error::eof);
  }
  EXPECT_GE(std::size_t(std::count(closed.begin(), closed.end(), true)),
            flood - limits.connections);
  EXPECT_TRUE(closed.front());
  EXPECT_FALSE(closed.back());
}

// How many connections wait in the queue of the listener on 127.0.0.1 at `port`: for a listener
// the table's "rx_queue" column.
std::size_t waiting_connections(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() > 4 && field[1] == local && field[3] == "0A") {
      return std::stoul(field[4].substr(field[4].find(':') + 1), nullptr, 16);
    }
  }
  return 0;
}

// A queue of connections that never empties (a flood reopening thousands of them) must not keep
// the serving thread taking them: a paired client's request that arrives behind hundreds of
// waiting connections is served while most of them still wait. The serving thread is held inside
// "/v1/polka" while the queue fills, so both are ready when it goes on, the queue first (epoll
// tells readiness in the order it came).
TEST_F(ServerTest, WaitingConnectionsTakeTurnsWithThoseHeld) {
  platform::raise_open_file_limit();
  constexpr std::size_t kFlood = 600;
  start("", "", {.idle = 600s, .read = 600s, .connections = 4 * kFlood});
  const std::string token = pair();
  const std::string polka = request_text("GET", "/v1/polka", extension_headers(token));
  Connection paired(port);
  ASSERT_EQ(paired.exchange(polka)->status, 200);
  Connection holder(port);
  app->hold_statuses(true);
  const int asked = app->statuses_asked();
  holder.send_raw(polka);
  app->wait_for_statuses_asked(asked + 1);  // the serving thread is held

  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), port});
  }
  while (waiting_connections(port) < kFlood) std::this_thread::yield();
  paired.send_raw(polka);
  app->pass_one_status();                   // the holder's call goes on
  app->wait_for_statuses_asked(asked + 2);  // the next call is held: the paired client's
  EXPECT_GT(waiting_connections(port), kFlood / 2) << "the queue was taken before the client";
  app->hold_statuses(false);
  auto reply = paired.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(holder.receive()->status, 200);
}

// The inode numbers of the TCP sockets at 127.0.0.1 and this port (the listener and the accepted
// ones). Sockets of other programs may use the same port at another address.
// A set: the kernel may list a socket twice when its table changes while being read.
std::set<std::string> server_socket_inodes(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  char local[16];  // the address as the table writes it: 127.0.0.1 in the machine's byte order
  std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
  std::set<std::string> inodes;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    // A connection closing has no inode any more.
    if (field.size() > 9 && field[1] == local && field[9] != "0") {
      inodes.insert(field[9]);
    }
  }
  return inodes;
}

// What a program started now holds open, as "ls -l" shows it ("3 -> socket:[1234]").
std::string descriptors_of_a_child() {
  std::string listing;
  FILE* child = popen("ls -l /proc/self/fd", "r");
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, child)) listing.append(chunk, got);
  pclose(child);
  return listing;
}

// A program started by this process (WebKit's web process, a browser) must not hold the port
// or a client's connection after the program ends.
TEST_F(ServerTest, StartedProgramsInheritNoSocketOfTheServer) {
  // The connection must stay open while it is looked for, however slow the machine.
  start("", "", bridge::Limits{.idle = 600s, .read = 600s});
  Connection client(port);
  ASSERT_TRUE(client.exchange(health_request()));
  const auto inodes = server_socket_inodes(port);
  ASSERT_EQ(inodes.size(), 2u) << testing::PrintToString(inodes);  // listener and connection
  const std::string listing = descriptors_of_a_child();
  ASSERT_NE(listing.find("socket:["), std::string::npos) << "the client's own socket";
  for (const auto& inode : inodes) {
    EXPECT_EQ(listing.find("socket:[" + inode + "]"), std::string::npos) << listing;
  }
}

// Serves the bridge over the data folder, with a print worker that finishes every label, until
// killed; first writes its port on `out`.
[[noreturn]] void serve_until_killed(const std::filesystem::path& dir, int out) {
  auto loaded = state::load_app_state(dir, true);
  if (!loaded) _exit(2);
  std::shared_ptr<state::AppState> state = *loaded;
  auto server = bridge::Server::open({state, nullptr, 0, "0.6.3", kOwnId, [] { return 1; }});
  if (!server) _exit(3);
  const std::uint16_t port = (*server)->port();
  if (write(out, &port, sizeof port) != sizeof port) _exit(4);
  std::thread([state] {
    const auto first_queued = [](const state::Settings&, std::span<const state::Job> jobs) {
      const auto queued = std::ranges::find(jobs, state::JobStatus::queued, &state::Job::status);
      return queued == jobs.end() ? std::nullopt
                                  : std::optional(std::size_t(queued - jobs.begin()));
    };
    for (;;) {
      if (auto job = state::start_next_job(*state, first_queued)) {
        state::finish_job(*state, job->request.id, state::JobStatus::submitted, "Передано");
      }
    }
  }).detach();
  (void)(*server)->run();
  _exit(5);
}

// Labels stream in and the program is killed at any moment, a label on its way: every label
// that was answered is in the list after the restart, and every data file parses and stays the
// user's own.
TEST(BridgeKill, EveryAnsweredLabelSurvivesAKill) {
  TempDir dir;
  const std::string token(64, 't');
  write_file(dir / "settings.json", R"({"printer":"Этикетки"})");
  write_file(dir / "clients.json",
             R"([{"id":")" + kOwnId + R"(","name":"n","token":")" + token + R"(","paired_at":1}])");
  const auto own = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  for (const char* name : {"settings.json", "clients.json"}) {
    std::filesystem::permissions(dir / name, own);
  }
  std::vector<std::string> answered;
  for (int round = 0; round < 6; ++round) {
    const Child child = fork_child([&](int out) { serve_until_killed(dir.path(), out); });
    ASSERT_GE(child.pid, 0);
    std::uint16_t port = 0;
    ASSERT_EQ(read(child.from_child, &port, sizeof port), ssize_t(sizeof port));
    close(child.from_child);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const auto label = [&](int n) {
      const std::string id = std::to_string(round) + "-" + std::to_string(n);
      return request_text("POST", "/v1/print",
                          {{"Host", host},
                           {"X-Kavitel-Client", kOwnId},
                           {"Authorization", "Bearer " + token},
                           {"Content-Type", "application/json"}},
                          R"({"id":")" + id + R"(","value":"V)" + id + R"(","source":"ozon"})");
    };
    Connection connection(port);
    int n = 0;
    for (; n < 3 + round * 7; ++n) {
      auto reply = connection.exchange(label(n));
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->status, 200) << reply->body;
      answered.push_back(std::to_string(round) + "-" + std::to_string(n));
    }
    connection.send_raw(label(n));  // on its way when the kill comes
    ASSERT_TRUE(kill_child(child)) << "the child ended by itself";

    auto stored = state::read_stored_jobs(dir.path());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(*stored);
    std::set<std::string> ids;
    for (const auto& job : **stored) ids.insert(job.request.id);
    for (const auto& id : answered)
      ASSERT_TRUE(ids.contains(id)) << "round " << round << ": lost " << id;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      const auto name = entry.path().filename().string();
      EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all, own) << name;
      if (entry.path().extension() == ".json") {
        EXPECT_TRUE(json::parse(read_file(entry.path()))) << name;
      }
    }
  }
}

#endif

TEST_F(ServerTest, TakenPortIsReported) {
  start();
  bridge::Context context{state, app, port, "0.6.3", kOwnId, {}};
  auto second = bridge::Server::open(context);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Не удалось подключить расширение: порт " +
                                         std::to_string(port) + " занят. "))
      << second.error();
  EXPECT_NE(second.error().find("(os error "), std::string::npos);
  // Nor can another program take it over by asking to share the address (on Windows that would
  // let it in unless the port is held exclusively).
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor thief(io, boost::asio::ip::tcp::v4());
  thief.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  thief.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_TRUE(ec) << "the port was shared";

  thief.close();

  // The thread body puts it on the window's error line and binds once the port is free again,
  // taking its line off.
  std::jthread bridge_thread(
      [context](std::stop_token stop) { bridge::bridge_server(context, stop, 20ms); });
  while (error_line() != second.error()) std::this_thread::sleep_for(5ms);
  stop();
  auto reply = connect_once_bound()->exchange(health_request());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(error_line(), "");
}

// Another error shown meanwhile is not the bridge's to take off.
TEST_F(ServerTest, BindThatSucceedsLaterLeavesAnotherErrorShown) {
  start();
  bridge::Context context{state, app, port, "0.6.3", kOwnId, {}};
  std::jthread bridge_thread(
      [context](std::stop_token stop) { bridge::bridge_server(context, stop, 20ms); });
  while (error_line().empty()) std::this_thread::sleep_for(5ms);
  state::show_error_line(*state, "Другая ошибка.");
  stop();
  connect_once_bound();
  EXPECT_EQ(error_line(), "Другая ошибка.");
}

TEST_F(ServerTest, StopEndsServingWithoutAFailure) {
  start();
  stop();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace kvtest
