// A running bridge on a free loopback port over a state built from a temporary data folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/app_link.h"
#include "bridge/pairing.h"
#include "bridge/server.h"
#include "state/app_state.h"
#include "support/http_client.h"
#include "support/testing.h"

namespace kvtest {

inline const std::string kOwnId = "abcdefghijklmnopabcdefghijklmnop";
inline const std::string kOtherId(32, 'c');

inline std::string id_of(char letter) {
  return std::string(32, letter);
}

// The window shell and the shelf assistant as the bridge sees them. The bodies "unreadable" and
// "refuse" make the shelf handlers fail in their two ways.
class FakeApp : public bridge::AppLink {
 public:
  void show_main_window() override {
    std::lock_guard lock(lock_);
    ++windows_shown_;
  }
  json::Value shelf_status() override {
    std::unique_lock lock(status_lock_);
    ++statuses_asked_;
    status_changed_.notify_all();
    status_changed_.wait(lock, [this] { return !holding_statuses_ || status_passes_ > 0; });
    if (holding_statuses_) --status_passes_;
    return json::Object{{"state", "idle"}, {"active_count", 0}, {"message", "Ждём"}};
  }
  std::expected<void, bridge::ShelfRefusal> take_page_snapshot(std::string_view body) override {
    std::lock_guard syncing(sync);
    return take(body);
  }
  json::Value next_voice_prompt() override { return nullptr; }
  std::expected<void, bridge::ShelfRefusal> take_voice_result(std::string_view body) override {
    return take(body);
  }

  int windows_shown() {
    std::lock_guard lock(lock_);
    return windows_shown_;
  }
  std::string last_body() {
    std::lock_guard lock(lock_);
    return last_body_;
  }

  // Held by a test, it stands in for a page reading's disk sync that does not end.
  std::mutex sync;
  // "/v1/polka" counts its callers; while a test holds them, each waits for a pass of the test's,
  // so that the test knows where the serving thread stands.
  int statuses_asked() {
    std::lock_guard lock(status_lock_);
    return statuses_asked_;
  }
  void wait_for_statuses_asked(int count) {
    std::unique_lock lock(status_lock_);
    status_changed_.wait(lock, [&] { return statuses_asked_ >= count; });
  }
  void hold_statuses(bool holding) {
    std::lock_guard lock(status_lock_);
    holding_statuses_ = holding;
    status_changed_.notify_all();
  }
  void pass_one_status() {
    std::lock_guard lock(status_lock_);
    ++status_passes_;
    status_changed_.notify_all();
  }

 private:
  std::expected<void, bridge::ShelfRefusal> take(std::string_view body) {
    std::lock_guard lock(lock_);
    last_body_ = body;
    if (body == "\"unreadable\"") return std::unexpected(bridge::ShelfRefusal{true, ""});
    if (body == "\"refuse\"") return std::unexpected(bridge::ShelfRefusal{false, "Отказ полки."});
    return {};
  }

  std::mutex lock_;
  std::mutex status_lock_;
  std::condition_variable status_changed_;
  int statuses_asked_ = 0;
  bool holding_statuses_ = false;
  int status_passes_ = 0;
  int windows_shown_ = 0;
  std::string last_body_;
};

class BridgeTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1'700'000'000;

  ~BridgeTest() override { stop(); }

  // Writes the given data files, loads the state and starts serving.
  void start(const std::string& clients_json = "", const std::string& settings_json = "",
             bridge::Limits limits = {}) {
    if (!clients_json.empty()) write_file(dir / "clients.json", clients_json);
    if (!settings_json.empty()) write_file(dir / "settings.json", settings_json);
    auto loaded = state::load_app_state(dir.path(), true);
    ASSERT_TRUE(loaded) << loaded.error();
    state = *loaded;
    bridge::Context context{state, link, 0, "0.6.3", kOwnId, [this] { return clock.load(); }};
    auto opened = bridge::Server::open(std::move(context), limits);
    ASSERT_TRUE(opened) << opened.error();
    server = std::move(*opened);
    port = server->port();
    thread = std::thread([this] { served = server->run(); });
  }

  void stop() {
    if (!server) return;
    server->stop();
    thread.join();
    server.reset();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin(const std::string& id = kOwnId) const { return "chrome-extension://" + id; }

  // The headers the extension's worker sends.
  Headers extension_headers(const std::string& token, const std::string& id = kOwnId) const {
    return {{"Host", host()},
            {"Origin", origin(id)},
            {"X-Kavitel-Client", id},
            {"Authorization", "Bearer " + token},
            {"Content-Type", "application/json"}};
  }

  Reply call(std::string_view method, std::string_view target, const Headers& headers,
             std::string_view body = {}) {
    Connection connection(port);
    auto reply = connection.exchange(request_text(method, target, headers, body), method == "HEAD");
    EXPECT_TRUE(reply) << method << " " << target << ": no answer";
    return reply.value_or(Reply{});
  }

  // Pairs `id` by a freshly issued code; its bearer token.
  std::string pair(const std::string& id = kOwnId) {
    auto code = bridge::issue_pairing_code(*state, clock.load());
    Reply reply = call("POST", "/v1/pair", extension_headers("", id),
                       R"({"code":")" + code.code + R"(","name":"Тест"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = json::parse(reply.body);
    return value && value->find("token") ? value->find("token")->as_string() : "";
  }

  std::vector<clients::Client> clients() {
    std::lock_guard lock(state->main_lock);
    return state->shared.clients;
  }

  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<bridge::AppLink> link = app;  // what the bridge serves through
  std::shared_ptr<state::AppState> state;
  std::atomic<std::int64_t> clock{kStart};
  std::unique_ptr<bridge::Server> server;
  std::thread thread;
  std::expected<void, std::string> served;
  std::uint16_t port = 0;
};

// "clients.json" text for clients whose ids are 32 times each letter given, token "t" + letter.
inline std::string clients_file(std::string_view letters) {
  std::string text = "[";
  for (char letter : letters) {
    if (text.size() > 1) text += ",";
    text += R"({"id":")" + id_of(letter) + R"(","name":"n","token":"t)" + std::string(1, letter) +
            R"(","paired_at":1})";
  }
  return text + "]";
}

}  // namespace kvtest
