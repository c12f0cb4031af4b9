// The system's speech voice: the shelf assistant's alerts and its voice test.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

namespace platform {

// Why nothing was spoken: the speech service could not be reached at all, or it was reached
// but the voice could not be prepared or the text not played.
enum class SpeechFailure { unavailable, failed };

class Speech {
 public:
  virtual ~Speech() = default;

  // Speaks UTF-8 `text` with an installed Russian voice, else the default voice, at the default
  // rate and volume, and returns once the speech has ended. Calls may come from any thread.
  virtual std::expected<void, SpeechFailure> speak(std::string_view text) = 0;
};

std::unique_ptr<Speech> system_speech();

}  // namespace platform
