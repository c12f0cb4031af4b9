// The system's voice where it cannot speak: wine's SAPI has no synthesizer (E_NOTIMPL), and the
// failure must arrive as a failure, not as speech that never happened.
#include "platform/speech.h"

#include <gtest/gtest.h>

namespace {

TEST(Speech, AVoiceThatCannotSpeakIsAFailure) {
  auto spoken = platform::system_speech()->speak("Заказ 1234, ячейка 15");
  ASSERT_FALSE(spoken.has_value());
  EXPECT_EQ(spoken.error(), platform::SpeechFailure::failed);
}

}  // namespace
