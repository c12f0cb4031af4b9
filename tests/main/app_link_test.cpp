// The bridge's shelf routes through the running application's link, over loopback HTTP.
#include "main/app_link.h"
#include "bridge/fixture.h"
#include "platform/clock.h"
#include "polka/voice.h"

namespace kvtest {
namespace {

// The services member is handed to the link first and gets its state afterwards, so the link has
// to go on looking at this same object. The token from pair() goes into the headers of the later
// calls, which makes start_linked() the first step of each test here.
class ShelfRoutes : public BridgeTest {
 protected:
  // The link reads the state when a request comes, so it can be made before the state is.
  void start_linked() {
    link = app::make_app_link(services);
    start();
    // This must come after start(), which leaves the bridge's state in place, and before the first
    // request that the link answers from it.
    services.state = state;
    token = pair();
  }

  Reply post(std::string_view body) {
    return call("POST", "/v1/polka/snapshot", extension_headers(token), body);
  }

  app::Services services;
  std::string token;
};

const char kRefused[] = R"({"error":"Некорректные данные Ozon Полки."})";

TEST_F(ShelfRoutes, SnapshotsBecomeObservationsAndRefusalsChangeNothing) {
  start_linked();
  const std::string waiting =
      R"({"ready":true,"pvz":"ПВЗ 1","totalRows":1,"pendingRows":1,"items":[)"
      R"({"id":"A","status":"Не выполнено","name":"Мяч","shelf":"Ozon Полка-3",)"
      R"("remainingSeconds":600,"barcode":"1"}]})";
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // An empty body, an array where an object is due, an unknown key, and counts that contradict
  // each other: 1 pending row out of 0 in total.
  const Case refused[] = {
      {"", 400, kRefused},
      {"[]", 400, kRefused},
      {R"({"ready":true,"pvz":"","totalRows":0,"pendingRows":0,"items":[],"debug":1})", 400,
       kRefused},
      {R"({"ready":true,"pvz":"ПВЗ 1","totalRows":0,"pendingRows":1,"items":[]})", 400, kRefused},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body);
    Reply reply = post(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // Checked before the accepted snapshot below, which does write the state.
  EXPECT_FALSE(std::filesystem::exists(dir / "polka-state.json"));

  Reply reply = post(waiting);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"accepted":true})");
  auto saved = polka::read_polka_state(dir.path());
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->observations.size(), 1u);
  // The key is the JSON array of the point's name and the item's id, so "ПВЗ 1" and "A" give ["ПВЗ
  // 1","A"].
  EXPECT_TRUE(saved->observations.at(R"(["ПВЗ 1","A"])").active);

  Reply status = call("GET", "/v1/polka", extension_headers(token));
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find(R"("active_count":1)"), std::string::npos) << status.body;
}

TEST_F(ShelfRoutes, AFailedStateWriteIsTheAnswer) {
  start_linked();
  {
    // The block frees the lock before the request goes out.
    std::lock_guard lock(state->shelf->lock);
    state->shelf->data_dir = dir / "clients.json";  // a file, not a folder
  }
  // This body is well formed, so the refusal can come only from the write; that is why the answer
  // must differ from kRefused.
  Reply reply = post(R"({"ready":false,"pvz":"","totalRows":0,"pendingRows":0,"items":[]})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body, kRefused);
  EXPECT_EQ(reply.body.find(R"({"error":")"), 0u) << reply.body;
}

TEST_F(ShelfRoutes, VoicePromptsAreHandedOutAndConfirmed) {
  start_linked();
  auto next = [&] { return call("POST", "/v1/polka/voice/next", extension_headers(token), ""); };
  auto report = [&](std::string_view body) {
    return call("POST", "/v1/polka/voice/result", extension_headers(token), body);
  };
  EXPECT_EQ(next().body, R"({"voice":null})");
  // Read before the prompt is queued, so it is a lower bound: queued at 1000 and handed out at
  // 1002, the prompt must expire at 1045 or later.
  const std::int64_t queued_at = platform::unix_now();
  {
    std::lock_guard lock(state->shelf->lock);
    polka::push_prompt(state->shelf->voice_queue, {.id = "p1", .speech = "Новый товар"}, queued_at);
  }
  Reply handed = next();
  EXPECT_EQ(handed.status, 200);
  auto body = json::parse(handed.body);
  ASSERT_TRUE(body) << handed.body;
  const json::Value& voice = *body->find("voice");
  EXPECT_EQ(handed.body.find(R"({"voice":{"expires_at":)"), 0u) << handed.body;
  EXPECT_EQ(voice.find("id")->as_string(), "p1");
  EXPECT_EQ(voice.find("text")->as_string(), "Новый товар");
  EXPECT_GE(voice.find("expires_at")->as_unsigned(), static_cast<std::uint64_t>(queued_at + 45));
  // A prompt that is handed out but not yet confirmed is not offered again straight away.
  EXPECT_EQ(next().body, R"({"voice":null})");

  const std::string unreadable = R"({"error":"Некорректное подтверждение озвучки."})";
  // An empty body, "ok" as text, "ok" left out, and an extra key. None of them uses up the prompt,
  // since the proper report below is still accepted.
  for (std::string_view bad : {R"()", R"({"id":"p1","ok":"true"})", R"({"id":"p1"})",
                               R"({"id":"p1","ok":true,"spoken":1})"}) {
    SCOPED_TRACE(bad);
    Reply reply = report(bad);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, unreadable);
  }
  Reply accepted = report(R"({"id":"p1","ok":true})");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"accepted":true})");
  // The first confirmation settled "p1", so repeating it gets a sentence of its own, not the one
  // for unreadable reports.
  Reply again = report(R"({"id":"p1","ok":true})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"Напоминание уже обработано."})");
}

}  // namespace
}  // namespace kvtest
