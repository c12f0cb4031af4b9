// The system voice where it cannot speak: wine's SAPI makes the voice but has no synthesizer
// (E_NOTIMPL), and the failure must arrive as a failure, not as speech that never happened. The
// thread's COM state is left as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/speech.h"
#include "platform/under_wine.h"

namespace {

TEST(SystemSpeech, ReportsAFailedPlaybackAndLeavesComAsItWas) {
  // A Windows desktop would speak aloud.
  if (!under_wine()) GTEST_SKIP() << "speaks aloud outside wine";
  const auto spoken =
      platform::system_speech()->speak("Новый товар на Ozon Полке. Подготовьте его к отправке.");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), platform::SpeechFailure::failed);
  // The speech uninitialised what it initialised: the thread joins an apartment anew.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

TEST(SystemSpeech, IsUnavailableOnAThreadOfAnotherComModel) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const auto spoken = platform::system_speech()->speak("Проверка");
  CoUninitialize();
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), platform::SpeechFailure::unavailable);
}

}  // namespace
