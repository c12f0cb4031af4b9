// The system voice. Wine's SAPI makes the voice but cannot speak (E_NOTIMPL), so under wine the
// speech fails with the playback reading; the thread's COM state is left as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/speech.h"
#include "platform/under_wine.h"

namespace {

TEST(SystemSpeech, ReportsAFailedPlaybackAndLeavesComAsItWas) {
  auto speech = platform::system_speech();
  const auto spoken = speech->speak("Новый товар на Ozon Полке. Подготовьте его к отправке.");
  if (under_wine()) {
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error(), platform::SpeechFailure::failed);
  } else if (!spoken) {
    EXPECT_EQ(spoken.error(), platform::SpeechFailure::failed);  // no sound output here
  }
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
