// The server around the gate: silent and slow clients, connection reuse, a taken port.
#include <chrono>
#include <cstdio>

#include "bridge/fixture.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

class ServerTest : public BridgeTest {
 protected:
  std::string health_request() const {
    return request_text("GET", "/v1/health", {{"Host", host()}, {"X-Kavitel-Client", kOwnId}});
  }
};

// The time-out is long here so that the answer cannot come from the silent client being dropped.
TEST_F(ServerTest, SilentClientsHoldUpNoOne) {
  start("", "", 60s);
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
  start("", "", 200ms);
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

TEST_F(ServerTest, MalformedHeadDropsOnlyThatConnection) {
  start();
  Connection broken(port);
  broken.send_raw("GET /v1/health HTTP/1.1\r\nContent-Length: x\r\n\r\n");
  EXPECT_TRUE(broken.closed_by_server());
  Connection other(port);
  EXPECT_TRUE(other.exchange(health_request()));
}

TEST_F(ServerTest, TakenPortIsReported) {
  start();
  bridge::Context context{state, app, port, "0.6.3", kOwnId, {}};
  auto second = bridge::Server::open(context);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Не удалось подключить расширение: порт " +
                                         std::to_string(port) + " занят. "))
      << second.error();
  EXPECT_NE(second.error().find("(os error "), std::string::npos);

  // The thread body puts it on the window's error line and ends.
  bridge::bridge_server(context);
  std::lock_guard lock(state->main_lock);
  EXPECT_EQ(state->shared.bridge_error, second.error());
}

TEST_F(ServerTest, StopEndsServingWithoutAFailure) {
  start();
  stop();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace kvtest
