// The routes behind the gate: their answers, the print road into the job list, and the shelf
// and window routes through the application link.
#include "bridge/fixture.h"

namespace kvtest {
namespace {

// Expected body of a refusal, compared whole with the reply. The sentence goes in unescaped, so it
// must hold no quote or backslash.
std::string error(std::string_view sentence) {
  return R"({"error":")" + std::string(sentence) + R"("})";
}

// Builds a print request. `extra` is spliced in raw before the closing brace, so it must start
// with its own comma: `,"extra":1` after source "ozon" ends the body with
// `"source":"ozon","extra":1}`.
std::string label(std::string_view id, std::string_view source, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","value":"A-12","code":"123","source":")" +
         std::string(source) + "\"" + std::string(extra) + "}";
}

class RoutesTest : public BridgeTest {
 protected:
  // Must come first in a test: `get` and `post` send `token`, which stays empty until the pairing
  // here. The settings go in at the start, so they are in force before the first request.
  void start_paired(const std::string& settings_json = "") {
    start("", settings_json);
    token = pair();
  }
  Reply get(std::string_view target) { return call("GET", target, extension_headers(token)); }
  Reply post(std::string_view target, std::string_view body) {
    return call("POST", target, extension_headers(token), body);
  }
  // Returns a copy taken under `main_lock`, so the caller may read it without the lock. Each call
  // is a new snapshot and shows changes made since the last one.
  std::vector<state::Job> jobs() {
    std::lock_guard lock(state->main_lock);
    return state->shared.jobs;
  }
  std::string token;
};

TEST_F(RoutesTest, HealthStatusAndAssistant) {
  start_paired();
  EXPECT_EQ(call("GET", "/v1/health", {{"Host", host()}, {"X-Kavitel-Client", kOwnId}}).body,
            R"({"name":"Кавител","version":"0.6.3"})");
  EXPECT_EQ(get("/v1/status").body,
            R"({"auto_print":true,"height_mm":40.0,"pending":0,"printer":"","version":"0.6.3",)"
            R"("width_mm":58.0})");
  EXPECT_EQ(get("/v1/assistant").body,
            R"({"config":{"announce_count":true,"auto_tare":true,"scanner_focus":true,)"
            R"("voice_pause_ms":250}})");
}

// "pending" counts among the jobs the snapshot lists (the newest 100), pictures and all.
TEST_F(RoutesTest, StatusCountsPendingJobsAmongTheNewestHundred) {
  start_paired(R"({"printer":"Этикетки"})");
  {
    // The block frees the lock before the request below. Holding it while waiting for the reply
    // would deadlock with a handler that takes the same lock.
    std::lock_guard lock(state->main_lock);
    // Of jobs 0 to 149 the newest 100 are 50 to 149. Among them 33 are queued (51, 54 ... 147), 33
    // printing (52, 55 ... 148) and 34 submitted. Queued and printing both count as pending, which
    // gives 66; counting the whole list would give 100.
    for (int i = 0; i < 150; ++i) {
      state::Job job;
      job.request.id = std::to_string(i);
      job.status = i % 3 == 0   ? state::JobStatus::queued
                   : i % 3 == 1 ? state::JobStatus::printing
                                : state::JobStatus::submitted;
      job.settings.artwork = Artwork{"p.png", 64, 64, std::string(4096, 'A')};
      state->shared.jobs.push_back(std::move(job));
    }
  }
  EXPECT_EQ(get("/v1/status").body,
            R"({"auto_print":true,"height_mm":40.0,"pending":66,"printer":"Этикетки",)"
            R"("version":"0.6.3","width_mm":58.0})");
  EXPECT_EQ(get("/v1/assistant").body,
            R"({"config":{"announce_count":true,"auto_tare":true,"scanner_focus":true,)"
            R"("voice_pause_ms":250}})");
}

TEST_F(RoutesTest, PrintQueuesAPairedClientsLabel) {
  // The printer is needed here: without one the same kind of label is refused with 400.
  start_paired(R"({"printer":"Этикетки"})");
  const std::string id = "6f1c2b9e-0000-4000-8000-000000000001";
  Reply reply = post("/v1/print", label(id, "ozon"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto answer = json::parse(reply.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("id")->as_string(), id);
  EXPECT_EQ(answer->find("status")->as_string(), "queued");

  // An assertion, because the next lines index the first job and would read past the end of an
  // empty list.
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].request.value, "A-12");
  EXPECT_EQ(jobs()[0].status, state::JobStatus::queued);
  // The label must already be in the stored list when the reply has arrived, not only in memory.
  EXPECT_EQ(state::read_stored_jobs(dir.path()).value()->at(0).request.id, id);
  EXPECT_NE(get("/v1/status").body.find(R"("pending":1)"), std::string::npos);

  // The same id again gets the same job back; nothing new is queued.
  EXPECT_EQ(post("/v1/print", label(id, "ozon")).body, reply.body);
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(RoutesTest, PrintRefusals) {
  start_paired(R"({"printer":"Этикетки"})");
  struct Case {
    std::string body;
    std::string sentence;
  };
  const std::string id = "6f1c2b9e-0000-4000-8000-000000000002";
  // All rows reuse one id. That is sound only while each is refused, since an admitted label would
  // make later rows repeats of a known job. Wildberries is refused by source or by profile, with
  // its own sentence; the source name is case-sensitive, and unknown keys, repeated keys and
  // trailing text are refused too.
  const std::vector<Case> cases = {
      {label(id, "wb"), "Wildberries подключается в приложении."},
      {label(id, "ozon", R"(,"profile":"wb")"), "Wildberries подключается в приложении."},
      // A bridge request is an automatic one: claiming another source would skip the pause of
      // automatic printing and the duplicate rule.
      {label(id, "manual"), "Некорректные данные этикетки."},
      {label(id, "test"), "Некорректные данные этикетки."},
      {label(id, "Ozon"), "Некорректные данные этикетки."},
      {label(id, "ozon", R"(,"extra":1)"), "Некорректные данные этикетки."},
      {label(id, "ozon") + " x", "Некорректные данные этикетки."},
      {R"({"id":"x","id":"y","value":"1","source":"ozon"})", "Некорректные данные этикетки."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = post("/v1/print", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, error(c.sentence));
  }
  // Checked once after the loop: a refusal that still queued its label would show here.
  EXPECT_TRUE(jobs().empty());
}

TEST_F(RoutesTest, PrintWithoutPrinterGivesTheAdmissionSentence) {
  start_paired();
  // This label has the same form as the one accepted above, so the missing printer is what decides
  // the answer.
  Reply reply = post("/v1/print", label("6f1c2b9e-0000-4000-8000-000000000003", "ozon"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, error("Сначала выберите принтер в приложении Кавител."));
  EXPECT_TRUE(jobs().empty());
}

TEST_F(RoutesTest, OpenShowsTheWindowWhateverTheBody) {
  start_paired();
  EXPECT_EQ(post("/v1/open", "not json at all").body, R"({"ok":true})");
  EXPECT_EQ(app->windows_shown(), 1);
}

TEST_F(RoutesTest, ShelfRoutesGoThroughTheLink) {
  start_paired();
  EXPECT_EQ(get("/v1/polka").body, R"({"active_count":0,"message":"Ждём","state":"idle"})");
  EXPECT_EQ(post("/v1/polka/voice/next", "{}").body, R"({"voice":null})");

  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  // Each body is a JSON string, quotes included. The sentence for "unreadable" differs between the
  // two routes, while the one for "refuse" is the same on both.
  const std::vector<Case> cases = {
      {"/v1/polka/snapshot", R"("ok")", 200, R"({"accepted":true})"},
      {"/v1/polka/snapshot", R"("unreadable")", 400, error("Некорректные данные Ozon Полки.")},
      {"/v1/polka/snapshot", R"("refuse")", 400, error("Отказ полки.")},
      {"/v1/polka/voice/result", R"("ok")", 200, R"({"accepted":true})"},
      {"/v1/polka/voice/result", R"("unreadable")", 400,
       error("Некорректное подтверждение озвучки.")},
      {"/v1/polka/voice/result", R"("refuse")", 400, error("Отказ полки.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Reply reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
}

}  // namespace
}  // namespace kvtest
