// The request gate over real HTTP: each check in its place, refusals and their headers.
#include <optional>

#include "bridge/fixture.h"

namespace kvtest {
namespace {

// Replaces (or, with none, removes) one header.
Headers with(Headers headers, const std::string& name, std::optional<std::string> value) {
  // Names are compared exactly, case included. A replaced header moves to the end, and a name the
  // list lacks, such as Content-Length, is simply added.
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  if (value) headers.emplace_back(name, *value);
  return headers;
}

// One request, told as its differences from a valid one, and the answer it must get.
struct GateCase {
  std::string what;
  std::string method;
  std::string target;
  // Applied in order to the extension's full headers; a name paired with no value is removed.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  std::string body;
  int status;
  std::string error;  // empty: not a refusal
  // Whether the answer must carry Access-Control-Allow-Origin, which refusals may have too.
  bool cors;
};

// Starts the bridge with two clients: kOtherId, which is 32 times "c", comes from the file with
// token "tc", and kOwnId is paired over HTTP. A request can therefore name a known client and
// still carry the other one's token.
class GateTest : public BridgeTest {
 protected:
  void SetUp() override {
    start(clients_file("c"));
    // Pairing goes through the server, so it has to follow start().
    token = pair();
  }
  std::string token;
};

// Rows with two faults fix the order of the checks, since the expected error shows which one ran
// first: Host before the client id, the token before the route, the content type before the size,
// and for POST the size before the route. An unknown target thus gives 404 to a GET but 400 to a
// POST, and 413 to a POST that declares 8193 bytes. Lengths such as 2^64 do not fit 64 bits and
// must still count as too big, not as malformed.
TEST_F(GateTest, RefusesAtTheFirstFailingCheck) {
  const std::string web = "https://example.com";
  const std::string lost = "Запустите Кавител и подключите расширение.";
  const std::string bad_host = "Недопустимый адрес подключения.";
  const std::string bad_source = "Источник не разрешён.";
  const std::string no_route = "Метод не найден.";
  const std::string too_big = "Запрос слишком большой.";
  const std::string not_json = "Нужен формат JSON.";
  // The port is the right one, so only the name can cause the refusal.
  const std::string other_host = "localhost:" + std::to_string(port);
  const std::string own_origin = origin(kOwnId);
  // clang-format off
  const std::vector<GateCase> cases = {
      {"Host names localhost", "GET", "/v1/status", {{"Host", other_host}}, "", 403, bad_host, false},
      {"no Host, also bad client", "GET", "/v1/status", {{"Host", std::nullopt}, {"X-Kavitel-Client", "x"}}, "", 403, bad_host, false},
      {"preflight from a web site", "OPTIONS", "/v1/print", {{"Origin", web}}, "", 403, bad_source, false},
      {"preflight without Origin", "OPTIONS", "/v1/print", {{"Origin", std::nullopt}}, "", 403, bad_source, false},
      {"preflight after Host", "OPTIONS", "/x", {{"Host", "127.0.0.1"}}, "", 403, bad_host, false},
      {"client id of 31 letters", "GET", "/v1/status", {{"X-Kavitel-Client", std::string(31, 'a')}}, "", 403, bad_source, false},
      {"client id with q", "GET", "/v1/status", {{"X-Kavitel-Client", "q" + std::string(31, 'a')}}, "", 403, bad_source, false},
      {"client id upper case", "GET", "/v1/health", {{"X-Kavitel-Client", std::string(32, 'A')}}, "", 403, bad_source, false},
      {"Origin with a slash", "GET", "/v1/status", {{"Origin", own_origin + "/"}}, "", 403, bad_source, false},
      {"Origin of another extension", "GET", "/v1/status", {{"Origin", origin(kOtherId)}}, "", 403, bad_source, false},
      {"web Origin", "GET", "/v1/health", {{"Origin", web}}, "", 403, bad_source, false},
      {"health needs no token", "GET", "/v1/health", {{"Authorization", std::nullopt}}, "", 200, "", true},
      {"no Authorization", "GET", "/v1/status", {{"Authorization", std::nullopt}}, "", 401, lost, true},
      {"lower-case bearer", "GET", "/v1/status", {{"Authorization", "bearer " + token}}, "", 401, lost, true},
      {"empty bearer token", "GET", "/v1/status", {{"Authorization", "Bearer "}}, "", 401, lost, true},
      {"token of another client", "GET", "/v1/status", {{"X-Kavitel-Client", kOtherId}, {"Origin", std::nullopt}}, "", 401, lost, false},
      {"token before the route", "GET", "/v1/nothing", {{"Authorization", std::nullopt}}, "", 401, lost, true},
      {"unknown GET", "GET", "/v1/nothing", {}, "", 404, no_route, true},
      {"query string", "GET", "/v1/status?x=1", {}, "", 404, no_route, true},
      {"trailing slash", "GET", "/v1/status/", {}, "", 404, no_route, true},
      {"GET of a POST route", "GET", "/v1/print", {}, "", 404, no_route, true},
      {"DELETE", "DELETE", "/v1/print", {}, "", 404, no_route, true},
      {"own method", "FETCH", "/v1/print", {}, "", 404, no_route, true},
      {"text/plain", "POST", "/v1/print", {{"Content-Type", "text/plain"}}, "{}", 415, not_json, true},
      {"JSON type in capitals", "POST", "/v1/print", {{"Content-Type", "APPLICATION/JSON"}}, "{}", 415, not_json, true},
      {"type before size", "POST", "/v1/print", {{"Content-Type", std::nullopt}, {"Content-Length", "9999"}}, "", 415, not_json, true},
      {"chunked body", "POST", "/v1/print", {{"Transfer-Encoding", "chunked"}}, "2\r\n{}\r\n0\r\n\r\n", 413, too_big, true},
      {"print declares 8193", "POST", "/v1/print", {{"Content-Length", "8193"}}, "", 413, too_big, true},
      {"unknown target declares 8193", "POST", "/v1/nothing", {{"Content-Length", "8193"}}, "", 413, too_big, true},
      {"snapshot declares 524289", "POST", "/v1/polka/snapshot", {{"Content-Length", "524289"}}, "", 413, too_big, true},
      {"print declares 1 MiB + 1", "POST", "/v1/print", {{"Content-Length", "1048577"}}, "", 413, too_big, true},
      {"print declares 10^12", "POST", "/v1/print", {{"Content-Length", "1000000000000"}}, "", 413, too_big, true},
      {"print declares 2^40", "POST", "/v1/print", {{"Content-Length", "1099511627776"}}, "", 413, too_big, true},
      {"print declares 2^64", "POST", "/v1/print", {{"Content-Length", "18446744073709551616"}}, "", 413, too_big, true},
      {"pairing declares 10^30, zeros first", "POST", "/v1/pair", {{"Content-Length", "0001000000000000000000000000000000"}}, "", 413, too_big, true},
      {"snapshot declares 2 MiB", "POST", "/v1/polka/snapshot", {{"Content-Length", "2097152"}}, "", 413, too_big, true},
      {"snapshot declares 2^64", "POST", "/v1/polka/snapshot", {{"Content-Length", "18446744073709551616"}}, "", 413, too_big, true},
      {"2^64 after the token check", "POST", "/v1/print", {{"Authorization", std::nullopt}, {"Content-Length", "18446744073709551616"}}, "", 401, lost, true},
      {"unknown POST", "POST", "/v1/nothing", {}, "{}", 400, no_route, true},
      {"pairing needs the client id", "POST", "/v1/pair", {{"X-Kavitel-Client", "x"}, {"Authorization", std::nullopt}}, "{}", 403, bad_source, false},
      {"pairing needs JSON", "POST", "/v1/native-pair", {{"Authorization", std::nullopt}, {"Content-Type", "text/plain"}}, "{}", 415, not_json, true},
      {"pairing needs a small body", "POST", "/v1/pair", {{"Authorization", std::nullopt}, {"Content-Length", "8193"}}, "", 413, too_big, true},
  };
  // clang-format on
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a full valid set, so nothing but its own changes can make it fail.
    Headers headers = extension_headers(token);
    for (const auto& [name, value] : c.changes) headers = with(headers, name, value);
    // The rows that declare a large length send no such body, so the answer has to come from the
    // headers alone; a server waiting for the bytes would hang the test. Each call opens its own
    // connection, so one row's unfinished body cannot disturb the next.
    Reply reply = call(c.method, c.target, headers, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.error.empty()) {
      // The whole body is compared, so an extra field or a changed sentence fails too.
      EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})");
    }
    // The header appears once Host, client id and Origin have passed, even on 401, 404 and 413,
    // because a browser lets the extension read an error only with it. Earlier refusals lack it,
    // and so does a request that sent no Origin.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin").has_value(), c.cors);
  }
}

TEST_F(GateTest, BodiesUpToTheLimitAreRead) {
  std::string print = R"({"id":"x"})";
  // Trailing spaces keep the JSON valid while bringing it to exactly 8192 bytes, one less than the
  // length refused above.
  print.resize(8192, ' ');
  Reply reply = call("POST", "/v1/print", extension_headers(token), print);
  // A complaint about the label data, not about the size, shows that the body was read and parsed.
  EXPECT_EQ(reply.body, R"({"error":"Некорректные данные этикетки."})");

  std::string snapshot = "\"ok\"";
  // 524288 bytes is the larger limit of the snapshot route; one byte more is refused in the table
  // above.
  snapshot.resize(524288, ' ');
  reply = call("POST", "/v1/polka/snapshot", extension_headers(token), snapshot);
  EXPECT_EQ(reply.body, R"({"accepted":true})");
  // The fake app keeps the body as it got it, so the size shows that the padding arrived uncut.
  EXPECT_EQ(app->last_body().size(), 524288u);
}

TEST_F(GateTest, PreflightToAnyTargetAnswersTheExtension) {
  // There is no client id and no token, and the target does not exist: a browser sends a preflight
  // without the extension's own headers, so only Host and Origin can be judged.
  Headers headers = {{"Host", host()}, {"Origin", origin(kOtherId)}};
  Reply reply = call("OPTIONS", "/no/such/path", headers);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  // HTTP forbids Content-Length on a 204 answer.
  EXPECT_FALSE(reply.header("Content-Length").has_value());
  Headers expected = {
      {"Content-Type", "application/json; charset=utf-8"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Access-Control-Allow-Origin", origin(kOtherId)},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type, Authorization, X-Kavitel-Client"},
      {"Access-Control-Allow-Private-Network", "true"}};
  // Guards the iterator arithmetic below, which would run past the end of a shorter list.
  ASSERT_GE(reply.headers.size(), expected.size());
  // Compares the first eight headers by name, value and order; others may follow them.
  EXPECT_EQ(Headers(reply.headers.begin(), reply.headers.begin() + expected.size()), expected);
}

TEST_F(GateTest, CallerWithoutOriginGetsTheFixedHeadersOnly) {
  Reply reply = call("GET", "/v1/status", with(extension_headers(token), "Origin", std::nullopt));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  // With no Origin to echo, the answer does not depend on one, so Vary is left out as well.
  EXPECT_FALSE(reply.header("Vary").has_value());
  EXPECT_FALSE(reply.header("Access-Control-Allow-Origin").has_value());
}

TEST_F(GateTest, HeadGetsNoBody) {
  // GET serves this target, but HEAD is treated as an unknown method. The client is told not to
  // expect a body, or it would wait for the bytes that Content-Length announces.
  Reply reply = call("HEAD", "/v1/health", extension_headers(token));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "");
  // The length is that of the body a GET would get, counted in bytes: each Cyrillic letter takes
  // two in UTF-8.
  EXPECT_EQ(reply.header("Content-Length"),
            std::to_string(std::string(R"({"error":"Метод не найден."})").size()));
}

TEST_F(GateTest, HeaderNamesIgnoreCaseAndTheFirstCounts) {
  // The client id comes twice in different case. The token belongs to the first id, so taking the
  // last one would give 401, as in the row with another client's token. Origin is left out so that
  // it cannot decide the outcome.
  Headers headers = {{"host", host()},
                     {"x-kavitel-client", kOwnId},
                     {"X-KAVITEL-CLIENT", kOtherId},
                     {"authorization", "Bearer " + token}};
  EXPECT_EQ(call("GET", "/v1/status", headers).status, 200);
}

// A hand-edited "clients.json" may hold a client without a token; nothing may match it.
using EmptyTokenTest = BridgeTest;

TEST_F(EmptyTokenTest, StoredEmptyTokenNeverMatches) {
  // The stored id is the caller's own and both tokens are empty, so a plain comparison would let
  // the request in. The test starts the bridge itself, since it needs this client list from the
  // beginning.
  start(R"([{"id":")" + kOwnId + R"(","name":"n","token":"","paired_at":1}])");
  EXPECT_EQ(call("GET", "/v1/status", extension_headers("")).status, 401);
}

}  // namespace
}  // namespace kvtest
