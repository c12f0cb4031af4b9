// A shelf in a temporary folder with a clock the test turns and a voice that records what it
// said and when, and may take time or fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech.h"
#include "polka/shelf.h"
#include "polka/voice.h"
#include "polka/watcher.h"
#include "support/testing.h"

namespace kvtest {

inline constexpr std::int64_t kStart = 1'800'000'000;

class TestVoice final : public platform::Speech {
 public:
  struct Said {
    std::string text;
    std::int64_t at;
    bool operator==(const Said&) const = default;
  };

  explicit TestVoice(std::atomic<std::int64_t>& clock) : clock_(clock) {}

  std::expected<void, platform::SpeechFailure> speak(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      said_.push_back({std::string(text), clock_});
    }
    if (during) during();
    clock_ += seconds;
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::vector<Said> said() {
    std::lock_guard lock(mutex_);
    return said_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> texts;
    for (const Said& s : said()) texts.push_back(s.text);
    return texts;
  }

  std::int64_t seconds = 0;                        // how long each speech lasts
  std::optional<platform::SpeechFailure> failure;  // every speech fails with this when set
  std::function<void()> during;                    // runs while the speech is "playing"

 private:
  std::atomic<std::int64_t>& clock_;
  std::mutex mutex_;
  std::vector<Said> said_;
};

class ShelfWatch : public testing::Test {
 protected:
  ShelfWatch() {
    shelf.data_dir = dir.path();
    shelf.config.poll_seconds = 60;  // freshness window 210 s
    shelf.saved.last_ready = kStart;
    shelf.saved.last_checked = kStart;
  }

  polka::WatcherClock clock() {
    return {.now = [this] { return now.load(); },
            .sleep = [this](std::chrono::seconds pause) { now += pause.count(); }};
  }

  // One watcher pass at `at`.
  void pass_at(std::int64_t at) {
    now = at;
    polka::run_polka_pass(shelf, voice, clock());
  }

  // An order first seen at `kStart`, fresh and waiting, with its deadline `remaining` s ahead.
  polka::Observation& order(const std::string& id, std::optional<std::int64_t> remaining) {
    polka::Observation o{.item = {id, "Не выполнено", "Мяч", "Ozon Полка-3", remaining},
                         .pvz = "ПВЗ 1",
                         .detected_at = kStart,
                         .last_seen = kStart,
                         .active = true};
    if (remaining) o.expires_at = kStart + *remaining;
    return shelf.saved.observations[R"(["ПВЗ 1",")" + id + R"("])"] = o;
  }

  void queue_prompt(const std::string& id, std::int64_t at) {
    std::lock_guard lock(shelf.lock);
    polka::push_prompt(shelf.voice_queue, {.id = id, .title = "t", .speech = "речь " + id}, at);
  }

  std::size_t queued() {
    std::lock_guard lock(shelf.lock);
    return shelf.voice_queue.size();
  }

  std::string voice_error() { return polka::polka_status(shelf).voice_error; }

  kvtest::TempDir dir;
  polka::Shelf shelf;
  std::atomic<std::int64_t> now = kStart;
  TestVoice voice{now};
};

}  // namespace kvtest
