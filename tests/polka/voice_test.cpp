// Voice prompts: handed to the extension, confirmed by it, or spoken by the system voice when
// it stays away or fails, with the watcher's passes at times the test chooses.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "watcher_fixture.h"

namespace kvtest {
namespace {

// Follows voice prompts from the queue to whoever speaks them. A queued prompt is either fetched
// with next_voice_prompt and settled by handle_voice_result, or, once its deadline passes or the
// page reports a failure, spoken by run_polka_pass through the recording voice. Times are offsets
// from kStart given to each call or set on the fixture's clock, so no test waits in real time.
// This message is what the status shows once the system voice has stepped in for the page.
const std::string kOzonDown = "Голос Ozon сейчас недоступен. Используем голос Windows.";

using VoiceQueue = ShelfWatch;

// The deadline itself belongs to the system voice: at 15 s a fetch already gets nothing and the
// pass speaks, so the two cannot both say the prompt.
TEST_F(VoiceQueue, APromptNobodyFetchesIsSpokenAfterFifteenSeconds) {
  queue_prompt("1", kStart);
  pass_at(kStart + 14);
  EXPECT_TRUE(voice.said().empty());
  EXPECT_EQ(polka::next_voice_prompt(shelf, kStart + 15), std::nullopt);  // too late to fetch
  pass_at(kStart + 15);
  EXPECT_EQ(voice.said(), (std::vector<TestVoice::Said>{{"речь 1", kStart + 15}}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(voice_error(), kOzonDown);
}

TEST_F(VoiceQueue, AFetchedPromptGetsFortyFiveSecondsToBeReported) {
  queue_prompt("1", kStart);
  auto prompt = polka::next_voice_prompt(shelf, kStart + 14);
  // Fetching replaces the 15 s deadline with one counted from the fetch: 14 + 45 = 59.
  EXPECT_EQ(prompt, (polka::VoicePrompt{"1", "речь 1", kStart + 59}));
  EXPECT_EQ(polka::next_voice_prompt(shelf, kStart + 14), std::nullopt);  // already handed out
  // A fetched prompt stays in the queue until it is reported or spoken, otherwise a page that
  // vanished would take it along.
  EXPECT_EQ(queued(), 1u);
  pass_at(kStart + 58);
  EXPECT_TRUE(voice.said().empty());
  pass_at(kStart + 59);
  EXPECT_EQ(voice.texts(), std::vector<std::string>{"речь 1"});
  // The extension's report comes too late.
  EXPECT_EQ(polka::handle_voice_result(shelf, {"1", true}, kStart + 60).error(),
            "Напоминание уже обработано.");
  EXPECT_EQ(voice_error(), kOzonDown);
}

TEST_F(VoiceQueue, ReportsOnlyOnTheHandedOutPromptCount) {
  queue_prompt("1", kStart);
  queue_prompt("2", kStart);
  const char* refused = "Некорректное подтверждение озвучки.";
  EXPECT_EQ(polka::handle_voice_result(shelf, {"1", true}, kStart).error(), refused);  // not out
  ASSERT_TRUE(polka::next_voice_prompt(shelf, kStart + 1));
  EXPECT_EQ(polka::handle_voice_result(shelf, {"2", true}, kStart + 2).error(), refused);
  // Ids are compared exactly, so a trailing space is enough to be refused.
  EXPECT_EQ(polka::handle_voice_result(shelf, {"1 ", true}, kStart + 2).error(), refused);
  EXPECT_EQ(queued(), 2u);

  {
    std::lock_guard lock(shelf.lock);
    shelf.voice_error = kOzonDown;
  }
  // A confirmation removes the prompt and clears the error left by an earlier fallback.
  ASSERT_TRUE(polka::handle_voice_result(shelf, {"1", true}, kStart + 30));
  EXPECT_EQ(voice_error(), "");
  EXPECT_EQ(queued(), 1u);
  // The same repeated report gets a different answer depending on the queue: refused while prompt
  // 2 still waits, "already handled" once the queue is empty.
  EXPECT_EQ(polka::handle_voice_result(shelf, {"1", true}, kStart + 31).error(), refused);
  // Prompt 2 became first at 30 s, so its time runs to 45 and a fetch at 44 is just in time.
  auto second = polka::next_voice_prompt(shelf, kStart + 44);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "2");
  ASSERT_TRUE(polka::handle_voice_result(shelf, {"2", true}, kStart + 50));
  EXPECT_EQ(polka::handle_voice_result(shelf, {"2", true}, kStart + 51).error(),
            "Напоминание уже обработано.");
  pass_at(kStart + 100);
  EXPECT_TRUE(voice.said().empty());
}

TEST_F(VoiceQueue, ThePromptGetsItsFreshFifteenSecondsAfterAConfirmation) {
  queue_prompt("1", kStart);
  queue_prompt("2", kStart);
  ASSERT_TRUE(polka::next_voice_prompt(shelf, kStart + 10));
  ASSERT_TRUE(polka::handle_voice_result(shelf, {"1", true}, kStart + 30));
  pass_at(kStart + 44);
  EXPECT_TRUE(voice.said().empty());
  pass_at(kStart + 45);
  EXPECT_EQ(voice.texts(), std::vector<std::string>{"речь 2"});
}

// A reported failure sets the error at once but keeps the prompt, withheld from the page, for the
// next pass to speak without waiting out the 45 s. If the system voice fails as well, the prompt
// is dropped and the error names that voice instead.
TEST_F(VoiceQueue, APromptThePageFailedToSpeakIsSpokenAtTheNextPass) {
  queue_prompt("1", kStart);
  ASSERT_TRUE(polka::next_voice_prompt(shelf, kStart + 1));
  ASSERT_TRUE(polka::handle_voice_result(shelf, {"1", false}, kStart + 3));
  EXPECT_EQ(voice_error(), kOzonDown);
  EXPECT_EQ(polka::next_voice_prompt(shelf, kStart + 3), std::nullopt);
  pass_at(kStart + 4);
  EXPECT_EQ(voice.said(), (std::vector<TestVoice::Said>{{"речь 1", kStart + 4}}));
  EXPECT_EQ(queued(), 0u);

  queue_prompt("2", kStart + 10);
  voice.failure = platform::SpeechFailure::unavailable;
  pass_at(kStart + 25);
  EXPECT_EQ(voice_error(), "Голос Windows недоступен.");
  EXPECT_EQ(queued(), 0u);  // not retried
}

TEST_F(VoiceQueue, EightWaitAtMostAndAreSpokenOneByOne) {
  voice.seconds = 4;
  for (int i = 1; i <= 8; ++i) queue_prompt(std::to_string(i), kStart);
  {
    std::lock_guard lock(shelf.lock);
    // The ninth prompt is turned away and the eight already waiting stay.
    EXPECT_FALSE(polka::push_prompt(shelf.voice_queue, {.id = "9"}, kStart));
  }
  EXPECT_EQ(queued(), 8u);
  // The watcher's own rhythm: a pass, then a second's sleep.
  const polka::WatcherClock watch = clock();
  while (now < kStart + 200) {
    polka::run_polka_pass(shelf, voice, watch);
    watch.sleep(std::chrono::seconds(1));
  }
  std::vector<TestVoice::Said> expected;
  std::int64_t at = kStart + 15;
  for (int i = 1; i <= 8; ++i) {
    expected.push_back({"речь " + std::to_string(i), at});
    // Speech starts at 15, 34, 53 and so on; the eighth starts at 15 + 7 × 19 = 148 and ends at
    // 152, well within the loop's 200 s.
    at += 4 + 15;  // 15 s after the previous speech ended
  }
  EXPECT_EQ(voice.said(), expected);
}

TEST_F(VoiceQueue, WithTheSystemVoiceAsSourceNothingIsHandedOut) {
  shelf.config.voice_source = polka::VoiceSource::windows;
  queue_prompt("1", kStart);
  EXPECT_EQ(polka::next_voice_prompt(shelf, kStart), std::nullopt);
  EXPECT_EQ(polka::write_voice_item(std::nullopt), json::Value(nullptr));
  // The wait still applies with this source: the prompt is spoken at its deadline, not when
  // queued.
  pass_at(kStart + 15);
  EXPECT_EQ(voice.texts(), std::vector<std::string>{"речь 1"});
}

TEST_F(VoiceQueue, NothingIsHandedOutWhileTheSystemVoiceSpeaks) {
  std::promise<void> speaking;
  std::promise<void> finish;
  // Holds the speech open between two signals: `speaking` tells the test it has begun, `finish`
  // lets it end. A promise can be set only once, so this works for a single speech.
  voice.during = [&] {
    speaking.set_value();
    finish.get_future().wait();
  };
  queue_prompt("1", kStart);
  queue_prompt("2", kStart + 10);
  {
    std::lock_guard lock(shelf.lock);
    // At 16 s this deadline is still ahead, so an empty answer then cannot be put down to prompt 2
    // having expired.
    shelf.voice_queue.back().deadline = kStart + 25;  // as if it had become first later
  }
  now = kStart + 15;
  std::thread watcher([this] { polka::run_polka_pass(shelf, voice, clock()); });
  speaking.get_future().wait();
  // The shelf is free meanwhile, but the page gets nothing to speak over the system voice.
  EXPECT_EQ(polka::next_voice_prompt(shelf, kStart + 16), std::nullopt);
  EXPECT_EQ(polka::polka_status(shelf).voice_error, "");
  // Must come before the join, as the watcher thread is blocked inside the speech until then.
  finish.set_value();
  watcher.join();
  auto prompt = polka::next_voice_prompt(shelf, kStart + 16);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->id, "2");
}

TEST_F(VoiceQueue, APromptIsWrittenWithItsKeysInByteOrder) {
  EXPECT_EQ(json::write_compact(polka::write_voice_item(polka::VoicePrompt{"a", "речь", 5})),
            R"({"expires_at":5,"id":"a","text":"речь"})");
}

}  // namespace
}  // namespace kvtest
