// The HTTP client against a real plain-HTTP server on loopback, run in a thread of the test
// (under wine too: the client is WinHTTP there).
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include "platform/under_wine.h"
#else
bool under_wine() {
  return false;
}
#endif

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using platform::HttpOutcome;
using testing::HasSubstr;

// A body of exactly this size must be accepted and one byte more refused; "/exact", "/over" and
// "/chunked-exact" derive their sizes from it.
constexpr std::size_t kLimit = 100'000;

// The framing holds one or more header lines without the last line break, which is added here;
// "/redirect" passes two joined by "\r\n". The close header matches a server that reads a single
// request from each connection.
std::string head(const std::string& status_line, const std::string& framing) {
  return "HTTP/1.1 " + status_line + "\r\n" + framing + "\r\nConnection: close\r\n\r\n";
}

// The length header always matches the body built here, so a caller that cuts the result short
// gets a head promising more than is sent.
std::string sized(std::size_t length) {
  return head("200 OK", "Content-Length: " + std::to_string(length)) + std::string(length, 'x');
}

// Chunk sizes are written in hexadecimal: 500 becomes "1f4" and 16384 becomes "4000". The zero
// chunk that ends a chunked body is left to the caller.
std::string chunk(std::size_t length) {
  std::ostringstream size;
  size << std::hex << length;
  return size.str() + "\r\n" + std::string(length, 'y') + "\r\n";
}

// Serves one connection at a time; the answer is chosen by the request's path. "/silent" never
// gets one, "/stalled" gets its head and part of its body: both are kept open until the end.
// "/trickle" sends its body a byte every 100 ms.
class LoopbackServer {
 public:
  // The thread starts in the constructor's body, once every member exists. The acceptor is
  // listening by then, so a client may connect before serve() reaches its first accept.
  LoopbackServer() {
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    // Set before the wake-up connection: in the other order serve() could accept that connection,
    // see false and block in accept again, and the join would never return.
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    // accept() blocks without a time limit, so a connection to the server's own port is what makes
    // it return.
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

  // Every request received so far, as its text.
  std::vector<std::string> requests() const {
    // Returns a copy made under the lock, since the server thread may be appending meanwhile.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      // Checked before the error, so the loop ends however the last accept turned out.
      if (stopping_) return;
      if (!error) answer(socket);
    }
  }

  void answer(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    // A connection that closes or breaks before a whole request arrives is dropped here and never
    // counted in requests_.
    http::read(socket, buffer, request, error);
    if (error) return;
    std::ostringstream text;
    text << request;
    {
      // Recorded before anything is sent, so a test that already has its answer is sure to find
      // the request in requests(). The lock is released before the sending, which can take long.
      std::lock_guard lock(mutex_);
      requests_.push_back(text.str());
    }
    // The target includes the query, so "/hello?x=1" matches none of the paths below and gets the
    // default 201 answer.
    const std::string path(request.target());
    if (path == "/silent" || path == "/stalled") {
      // The head takes 60 of these 200 bytes, so 140 of the announced 1000 body bytes arrive
      // before the silence.
      if (path == "/stalled") send(socket, sized(1000).substr(0, 200));
      // Moving the socket out of serve()'s local variable keeps the connection open after this
      // returns. The client then meets silence instead of a close, and the thread is free to
      // accept the next connection.
      held_.push_back(std::move(socket));
    } else if (path == "/trickle") {
      // A slow line: the body arrives a byte at a time, for longer than the stall limit.
      send(socket, head("200 OK", "Content-Length: 20"));
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send(socket, "t");
      }
    } else if (path == "/endless") {
      // No final chunk is ever sent; the loop ends when a write fails, which takes the client
      // closing its side. With 16384-byte chunks the seventh passes the limit: six make 98304
      // bytes, seven make 114688.
      for (bool open = send(socket, head("200 OK", "Transfer-Encoding: chunked")); open;) {
        open = send(socket, chunk(16'384));
      }
    } else {
      send(socket, fixed_answer(path));
    }
  }

  static std::string fixed_answer(const std::string& path) {
    if (path == "/exact") return sized(kLimit);
    if (path == "/over") return sized(kLimit + 1);
    // Dropping the last 90 bytes leaves the head and 10 of the 100 announced body bytes; the
    // connection then closes.
    if (path == "/cut") return sized(100).substr(0, sized(100).size() - 90);
    if (path == "/redirect") {
      return head("302 Found", "Location: /moved-here\r\nContent-Length: 5") + "moved";
    }
    const std::string chunked = head("200 OK", "Transfer-Encoding: chunked");
    // The data reaches the limit exactly, as 99999 bytes plus 1, and the zero chunk then ends the
    // body properly.
    if (path == "/chunked-exact") return chunked + chunk(kLimit - 1) + chunk(1) + "0\r\n\r\n";
    // One whole chunk and then a close: the missing zero chunk is the sole sign that the body was
    // cut.
    if (path == "/chunked-cut") return chunked + chunk(500);
    return head("201 Created", "Content-Length: 5") + "hello";
  }

  // Reports a failed write by its result. An exception here would leave the server thread's
  // function and terminate the whole test program.
  static bool send(tcp::socket& socket, const std::string& bytes) {
    boost::system::error_code error;
    asio::write(socket, asio::buffer(bytes), error);
    return !error;
  }

  // Declared before the acceptor and the held sockets, which use it and so must be destroyed
  // first.
  asio::io_context io_;
  // Port 0 lets the system pick a free port, so test programs running at once don't collide; url()
  // reads back the one chosen.
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::atomic<bool> stopping_ = false;
  std::vector<tcp::socket> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so every test has its own server and its request
// list starts empty.
class HttpClient : public testing::Test {
 protected:
  platform::HttpAnswer get(const std::string& path, const platform::HttpProgress& progress = {}) {
    return platform::http_send({.url = server_.url(path),
                                .timeout = std::chrono::seconds(60),
                                .scheme = platform::HttpScheme::http,
                                .direct = true,
                                .body_limit = kLimit,
                                .progress = progress});
  }

  LoopbackServer server_;
};

TEST_F(HttpClient, SendsTheRequestAndReturnsTheWholeAnswer) {
  // The limit of 5 equals the length of "hello", so this also checks a body that just fits.
  const auto answer = platform::http_send({
      .method = "POST",
      .url = server_.url("/hello?x=1"),
      .headers = {{"X-Kavitel-Test", "value 1"}, {"Content-Type", "application/json"}},
      .body = R"({"name":"Кавител"})",
      .timeout = std::chrono::seconds(60),
      .scheme = platform::HttpScheme::http,
      .direct = true,
      .body_limit = 5,
  });
  EXPECT_EQ(answer.outcome, HttpOutcome::complete);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "hello");
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(server_.requests().size(), 1u);
  const std::string sent = server_.requests()[0];
  EXPECT_THAT(sent, testing::StartsWith("POST /hello?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(sent, HasSubstr("X-Kavitel-Test: value 1\r\n"));
  EXPECT_THAT(sent, HasSubstr("Content-Type: application/json\r\n"));
  // The body must follow the blank line byte for byte, its non-ASCII text included.
  EXPECT_THAT(sent, testing::EndsWith("\r\n\r\n"
                                      R"({"name":"Кавител"})"));

  // get() sets no method, so this checks that the default is GET.
  const auto plain = get("/hello");
  EXPECT_EQ(plain.outcome, HttpOutcome::complete);
  EXPECT_THAT(server_.requests().at(1), testing::StartsWith("GET /hello HTTP/1.1\r\n"));
}

TEST_F(HttpClient, KeepsTheBodyWithinTheLimit) {
  // Progress gets the size of each new piece, not a running sum, so the pieces are added up here
  // and must come to the whole body.
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  const auto exact = get("/exact", [&](std::size_t piece, auto total) {
    received += piece;
    announced = total;
  });
  EXPECT_EQ(exact.outcome, HttpOutcome::complete);
  EXPECT_EQ(exact.body, std::string(kLimit, 'x'));
  EXPECT_EQ(received, kLimit);
  EXPECT_EQ(announced, kLimit);

  // Starts with a value so that the nullopt expected below can come only from the callback; a
  // callback that never ran would leave 1 and fail.
  std::optional<std::uint64_t> chunked_total = 1;
  const auto chunked =
      get("/chunked-exact", [&](std::size_t, auto total) { chunked_total = total; });
  EXPECT_EQ(chunked.outcome, HttpOutcome::complete);
  EXPECT_EQ(chunked.body.size(), kLimit);
  EXPECT_EQ(chunked_total, std::nullopt);

  // "/over" gives its excess away in Content-Length, while "/endless" announces no length and has
  // to be stopped by counting. Either way the status is kept and progress never reports more than
  // the limit.
  for (const char* path : {"/over", "/endless"}) {
    std::size_t kept = 0;
    const auto answer = get(path, [&](std::size_t piece, auto) { kept += piece; });
    EXPECT_EQ(answer.outcome, HttpOutcome::too_large) << path;
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_LE(kept, kLimit) << path;
  }
}

// The status tells the two failures apart: once a head was read it stays 200 although the body
// failed, and without a head it is 0.
TEST_F(HttpClient, TellsAnUnreadableBodyFromNoAnswer) {
  struct Case {
    const char* what;
    platform::HttpAnswer answer;
    HttpOutcome outcome;
    int status;
  };
  // The stalled body's head comes at once: its time-out leaves a loaded machine ample time.
  auto timed = [&](const std::string& path, std::chrono::milliseconds timeout) {
    return platform::http_send({.url = server_.url(path),
                                .timeout = timeout,
                                .scheme = platform::HttpScheme::http,
                                .direct = true,
                                .body_limit = kLimit});
  };
  std::vector<Case> cases = {
      {"body cut short", get("/cut"), HttpOutcome::incomplete, 200},
      {"body stalls", timed("/stalled", std::chrono::seconds(5)), HttpOutcome::incomplete, 200},
      {"server never answers", timed("/silent", std::chrono::milliseconds(500)),
       HttpOutcome::no_answer, 0},
  };
  // Wine's WinHTTP takes a chunked body's closed connection for its end.
  if (!under_wine()) {
    cases.push_back({"chunked body cut short", get("/chunked-cut"), HttpOutcome::incomplete, 200});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.outcome, c.outcome) << c.what;
    EXPECT_EQ(c.answer.status, c.status) << c.what;
  }
}

// With a stall limit, an exchange ends once nothing arrives for that long, well before its
// whole time-out, and a slow body that keeps moving is read to its end.
TEST_F(HttpClient, EndsAStalledExchangeAndKeepsASlowOne) {
  // The hour-long whole time-out can't be what ends these exchanges, so an early end is the stall
  // limit's doing.
  auto stalling = [&](const std::string& path, std::chrono::seconds stall) {
    return platform::http_send({.url = server_.url(path),
                                .timeout = std::chrono::hours(1),
                                .stall_timeout = stall,
                                .scheme = platform::HttpScheme::http,
                                .direct = true,
                                .body_limit = kLimit});
  };
  const auto stalled = stalling("/stalled", std::chrono::seconds(1));
  EXPECT_EQ(stalled.outcome, HttpOutcome::incomplete);
  EXPECT_EQ(stalled.status, 200);
  // The stall limit also covers the wait for the head: no byte ever comes here, so there is no
  // answer instead of an incomplete one.
  EXPECT_EQ(stalling("/silent", std::chrono::seconds(1)).outcome, HttpOutcome::no_answer);

  // Two seconds in all, never more than 100 ms without a byte.
  const auto slow = stalling("/trickle", std::chrono::seconds(3));
  EXPECT_EQ(slow.outcome, HttpOutcome::complete);
  EXPECT_EQ(slow.body, std::string(20, 't'));
}

TEST_F(HttpClient, RefusesAnotherSchemeAndAnAddressWithoutServer) {
  // The system hands out a free port and the acceptor is destroyed on return, which leaves an
  // address where nothing listens.
  const std::string closed = [] {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  }();
  const std::string addresses[] = {closed, "ftp://127.0.0.1/", "not an address"};
  for (const std::string& address : addresses) {
    const auto answer = platform::http_send({.url = address,
                                             .timeout = std::chrono::seconds(60),
                                             .scheme = platform::HttpScheme::http,
                                             .direct = true,
                                             .body_limit = kLimit});
    EXPECT_EQ(answer.outcome, HttpOutcome::no_answer) << address;
  }
  // The address is good and its server is running, so the scheme alone is the reason to refuse.
  const auto https_only = platform::http_send({.url = server_.url("/hello"),
                                               .timeout = std::chrono::seconds(60),
                                               .scheme = platform::HttpScheme::https,
                                               .body_limit = kLimit});
  EXPECT_EQ(https_only.outcome, HttpOutcome::no_answer);
  // The refusal has to come before sending: not even the https-only call may reach the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClient, NeverFollowsARedirect) {
  const auto answer = get("/redirect");
  EXPECT_EQ(answer.outcome, HttpOutcome::complete);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.body, "moved");
  // A client that followed would have sent a second request, for "/moved-here", and come back with
  // 201 and "hello".
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
