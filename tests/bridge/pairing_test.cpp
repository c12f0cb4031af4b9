// Pairing by code and through the native host, over real HTTP.
#include <filesystem>

#include "bridge/fixture.h"

namespace kvtest {
namespace {

// Drives both ways of pairing over HTTP, by a typed code and by the native host's secret, and
// checks the answers, the client list and "clients.json". Codes are issued straight into the
// shared state, then posted like the extension would. Each answer is folded into one string, a
// token or an error sentence, so that success and refusal compare alike. Time is the fixture's
// clock, moved by hand, so expiry and attempt windows are tested to the second without waiting.
const std::string kWrongCode = "Код не подходит или истёк. Получите новый код в приложении.";
const std::string kTooMany = "Слишком много попыток. Получите новый код в приложении.";
const std::string kNotProven = "Автоматическое подключение не подтверждено.";

class PairingTest : public BridgeTest {
 protected:
  // The answer's token, or its error sentence.
  std::string pair_with(const std::string& code, const std::string& id = kOwnId,
                        const std::string& name = "Кавител · браузер") {
    // No Authorization header, since the caller has no token yet, and no Origin, which the gate
    // lets a caller omit.
    Headers headers = {
        {"Host", host()}, {"X-Kavitel-Client", id}, {"Content-Type", "application/json"}};
    Reply reply =
        call("POST", "/v1/pair", headers, R"({"code":")" + code + R"(","name":")" + name + R"("})");
    return answer_text(reply);
  }

  std::string native_pair(const std::string& id, std::optional<std::string> secret,
                          const std::string& header = "X-Kavitel-Native") {
    Headers headers = {
        {"Host", host()}, {"X-Kavitel-Client", id}, {"Content-Type", "application/json"}};
    if (secret) headers.emplace_back(header, *secret);
    return answer_text(call("POST", "/v1/native-pair", headers, R"({"name":"Кавител · браузер"})"));
  }

  // A 200 gives "token " and the token, which tests cut out with substr(6); other answers give
  // their error sentence. Text that is not JSON comes back marked, so a failed comparison shows
  // it.
  static std::string answer_text(const Reply& reply) {
    auto value = json::parse(reply.body);
    if (!value) return "unparsed: " + reply.body;
    if (reply.status == 200) return "token " + value->find("token")->as_string();
    return value->find("error")->as_string();
  }

  std::string issue() { return bridge::issue_pairing_code(*state, clock.load()).code; }
  // A wrong code of the right form, even when the issued code happens to be "000000".
  static std::string other(const std::string& code) {
    return code == "000000" ? "000001" : "000000";
  }
  // The token counts only together with the id it was issued to, so both are sent.
  bool token_works(const std::string& token, const std::string& id = kOwnId) {
    return call("GET", "/v1/status", extension_headers(token, id)).status == 200;
  }
};

TEST_F(PairingTest, CodePairsOnceAndTheTokenOpensTheRoutes) {
  start();
  // A missing, wrong, used or expired code gets the same sentence, so the answer does not tell
  // which it was.
  EXPECT_EQ(pair_with("123456"), kWrongCode);  // no code issued yet
  std::string code = issue();
  ASSERT_EQ(code.size(), 6u);
  std::string answer = pair_with(code);
  ASSERT_TRUE(answer.starts_with("token ")) << answer;
  std::string token = answer.substr(6);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(token_works(token));
  EXPECT_EQ(pair_with(code), kWrongCode);  // used up

  ASSERT_EQ(clients().size(), 1u);
  EXPECT_EQ(clients()[0].name, "Кавител · браузер");
  EXPECT_EQ(clients()[0].paired_at, kStart);
  EXPECT_NE(read_file(dir / "clients.json").find(token), std::string::npos);

  // Pairing again replaces the token: the first one stops working at once.
  std::string second = pair_with(issue()).substr(6);
  // The same id takes over its entry instead of adding a second one.
  EXPECT_EQ(clients().size(), 1u);
  EXPECT_FALSE(token_works(token));
  EXPECT_TRUE(token_works(second));
}

TEST_F(PairingTest, CodeLivesForTwoMinutes) {
  start();
  std::string code = issue();
  // Age 120 is still accepted and 121 is not. The second code is issued at kStart + 120 and tried
  // at kStart + 241.
  clock += 120;
  EXPECT_TRUE(pair_with(code).starts_with("token "));
  code = issue();
  clock += 121;
  EXPECT_EQ(pair_with(code), kWrongCode);
}

TEST_F(PairingTest, OnlyTheLatestCodeCounts) {
  start();
  std::string first = issue();
  std::string second = issue();
  // Two codes may come out equal, and then the first one would rightly pair and use up the second.
  if (first != second) {
    EXPECT_EQ(pair_with(first), kWrongCode);
  }
  EXPECT_TRUE(pair_with(second).starts_with("token "));
}

TEST_F(PairingTest, FiveAttemptsPerMinute) {
  start();
  std::string code = issue();
  // Issuing the code opened the window at kStart, and these five wrong tries, at seconds 1 to 5,
  // use it up. Even the right code is then refused up to second 60, and a new window opens at 61.
  // The code itself is good until 120, so it still pairs.
  for (int i = 1; i <= 5; ++i) {
    clock = kStart + i;
    EXPECT_EQ(pair_with(other(code)), kWrongCode);
  }
  clock = kStart + 30;
  EXPECT_EQ(pair_with(code), kTooMany);
  clock = kStart + 60;
  EXPECT_EQ(pair_with(code), kTooMany);
  clock = kStart + 61;  // a new window opens
  EXPECT_TRUE(pair_with(code).starts_with("token "));
}

// Long after the issue, the first attempt opens the window at its own second.
TEST_F(PairingTest, LateAttemptOpensTheWindowAtItsOwnSecond) {
  start();
  issue();
  // 70 seconds after the issue, the window opened by the code is over, so this attempt opens its
  // own, lasting until kStart + 130. Had the new window begun where the old one ended, it would be
  // over by then and the answer at kStart + 130 would be kWrongCode.
  const std::int64_t opened = kStart + 70;
  for (int i = 0; i < 5; ++i) {
    clock = opened + i;
    EXPECT_EQ(pair_with("x"), kWrongCode);
  }
  clock = opened + 60;
  EXPECT_EQ(pair_with("x"), kTooMany);
  clock = opened + 61;
  EXPECT_EQ(pair_with("x"), kWrongCode);
}

TEST_F(PairingTest, NewCodeOpensAFreshWindow) {
  start();
  std::string code = issue();
  for (int i = 0; i < 5; ++i) pair_with(other(code));
  EXPECT_EQ(pair_with(code), kTooMany);
  // The clock has not moved, so it is the new code that clears the count.
  EXPECT_TRUE(pair_with(issue()).starts_with("token "));
}

TEST_F(PairingTest, MalformedRequestsUseNoAttempt) {
  start();
  std::string code = issue();
  Headers headers = {
      {"Host", host()}, {"X-Kavitel-Client", kOwnId}, {"Content-Type", "application/json"}};
  const std::vector<std::string> bodies = {
      R"({"code":")" + code + R"("})", R"({"code":")" + code + R"(","name":"n","x":1})",
      R"({"code":1,"name":"n"})", R"([")" + code + R"(","n"])", "{}"};
  // Two rounds of five bodies and one long name make 12 refusals within one second. If they
  // counted as attempts, the limit of five would be spent and the last call would fail.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& body : bodies) {
      EXPECT_EQ(answer_text(call("POST", "/v1/pair", headers, body)),
                "Некорректные данные подключения.")
          << body;
    }
    // 81 characters is one more than a name may have.
    EXPECT_EQ(pair_with(code, kOwnId, std::string(81, 'n')), "Некорректное расширение.");
  }
  std::string cyrillic;
  // 80 letters take 160 bytes in UTF-8, so accepting them shows that the limit counts characters,
  // not bytes.
  for (int i = 0; i < 80; ++i) cyrillic += "ж";
  EXPECT_TRUE(pair_with(code, kOwnId, cyrillic).starts_with("token "));
}

TEST_F(PairingTest, EightClientsAtMost) {
  start(clients_file("abcdefgh"));
  std::string code = issue();
  // The letters a to h fill all eight places, so "i" would be the ninth.
  EXPECT_EQ(pair_with(code, id_of('i')),
            "Подключено слишком много расширений. Удалите ненужное подключение.");
  // The code stays open; one of the eight pairs again in its place.
  std::string answer = pair_with(code, id_of('d'));
  ASSERT_TRUE(answer.starts_with("token ")) << answer;
  ASSERT_EQ(clients().size(), 8u);
  // A client that pairs again moves to the end of the list, and its old token "td" stops working.
  EXPECT_EQ(clients().back().id, id_of('d'));
  EXPECT_FALSE(token_works("td", id_of('d')));
  EXPECT_TRUE(token_works(answer.substr(6), id_of('d')));
}

TEST_F(PairingTest, FailedWriteKeepsTheListAndTheCode) {
  start();
  std::string code = issue();
  // A directory under the file's name makes the write fail.
  std::filesystem::create_directory(dir / "clients.json");  // the file cannot be replaced
  EXPECT_FALSE(pair_with(code).starts_with("token "));
  // The list in memory must not run ahead of the file: after a failed write it stays empty and the
  // code stays unused, so the same code pairs below.
  EXPECT_TRUE(clients().empty());
  std::filesystem::remove(dir / "clients.json");
  EXPECT_TRUE(pair_with(code).starts_with("token "));
}

TEST_F(PairingTest, NativeHostPairsTheOwnExtension) {
  start();
  const std::string secret = state->native_auth_token;
  ASSERT_EQ(secret.size(), 64u);
  // The header name is in lower case here, as header names ignore case.
  std::string first = native_pair(kOwnId, secret, "x-kavitel-native");
  ASSERT_TRUE(first.starts_with("token ")) << first;
  EXPECT_TRUE(token_works(first.substr(6)));
  ASSERT_EQ(clients().size(), 1u);
  EXPECT_EQ(clients()[0].name, "Кавител · браузер");

  // The same token again, without writing the file.
  std::filesystem::remove(dir / "clients.json");
  EXPECT_EQ(native_pair(kOwnId, secret), first);
  // The file was removed before the second call, so its absence shows that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "clients.json"));
}

TEST_F(PairingTest, NativeHostProofRefusals) {
  start();
  const std::string secret = state->native_auth_token;
  std::string wrong = secret;
  // Only the last character changes, so a comparison that stops early would miss it.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // The secret is right, but only the app's own extension may pair this way.
  EXPECT_EQ(native_pair(kOtherId, secret), kNotProven);
  EXPECT_EQ(native_pair(kOwnId, std::nullopt), kNotProven);
  EXPECT_EQ(native_pair(kOwnId, ""), kNotProven);
  EXPECT_EQ(native_pair(kOwnId, wrong), kNotProven);
  // The right secret with one character more must fail too, so matching the beginning is not
  // enough.
  EXPECT_EQ(native_pair(kOwnId, secret + "0"), kNotProven);
  EXPECT_TRUE(clients().empty());
}

TEST_F(PairingTest, NativeHostRespectsTheLimit) {
  start(clients_file("abcdefgh"));
  // The own id is not among the eight stored, so it would need a ninth place. This route has its
  // own sentence for that.
  EXPECT_EQ(native_pair(kOwnId, state->native_auth_token),
            "Удалите ненужное подключение расширения.");
}

TEST_F(PairingTest, NativeHostReturnsTheTokenOfAnExistingClient) {
  start(R"([{"id":")" + kOwnId + R"(","name":"Рабочий","token":"tok","paired_at":5}])");
  // Unlike pairing by code, this route hands back the stored token and keeps the stored name,
  // though the request sends another one.
  EXPECT_EQ(native_pair(kOwnId, state->native_auth_token), "token tok");
  EXPECT_EQ(clients()[0].name, "Рабочий");
}

}  // namespace
}  // namespace kvtest
